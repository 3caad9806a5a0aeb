// The converter's program entry.
#include <langinfo.h>

#include <clocale>

#include "run/run.h"
#include "text/text.h"

int main(int argc, char** argv) {
    // The converter's texts are single bytes of code page 1252.  A driver that takes its client
    // character set from the process locale at connect time (Microsoft's) exchanges them as such
    // only under a Latin-1 locale, so the environment's LC_CTYPE is adopted only when its code
    // set is Latin-1 or code page 1252.  Under any other (UTF-8, or the C locale of a cron job)
    // the program stays in the C locale, so that a driver without a character set of its own
    // (FreeTDS without ClientCharset) writes the same bytes whoever starts the run.
    if (std::setlocale(LC_CTYPE, "") != nullptr && !snp::IsLatin1CodeSet(nl_langinfo(CODESET))) {
        std::setlocale(LC_CTYPE, "C");
    }
    // The one context of the run, in static storage: the ODBC environment and connection are
    // never freed (the connection ends with the process), and here they stay reachable to the end.
    static snp::RunContext run;
    // The failure code -1 leaves the process as status 255.
    return snp::RunConverter(run, argc, argv);
}
