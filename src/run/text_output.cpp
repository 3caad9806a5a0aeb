// The output file written in text mode: every LF is stored as CR LF.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "run/files.h"
#include "run/output_record.h"

namespace snp {

bool TextOutput::Write(std::string_view text) {
    if (failed_) return false;
    std::string translated;
    translated.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '\n') translated.push_back('\r');
        translated.push_back(c);
    }
    // Each text goes to the file at once, so that a full disk stops the run at the booking whose
    // line could not be stored, not a buffer's worth of bookings later.
    if (!WriteAll(files_, fd_, translated)) {
        failed_ = true;
        // What part of the text did reach the file goes again.
        struct stat status;
        if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
            files_.Truncate(fd_, size_);
        }
        return false;
    }
    size_ += static_cast<long long>(translated.size());
    return true;
}

}  // namespace snp
