// The output file written in text mode: every LF is stored as CR LF.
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
    FileSystem::ErrorCode error = 0;
    if (!files_.Write(file_, translated, error)) {
        failed_ = true;
        // What part of the text did reach the file goes again (a device cannot be cut: nothing
        // to do there).
        files_.Truncate(file_, size_, error);
        return false;
    }
    size_ += translated.size();
    return true;
}

}  // namespace snp
