// The entries of a configuration file, one at a time, cut into their fields exactly as the
// lookup reads them.  The lookup and the configuration tool's check share this reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "text/field.h"

namespace snp {

/// One two-line entry.  Line 1 gives the section field; line 2 the number, the key field and the
/// (still encrypted) value.
struct ConfigEntry {
    int first_line = 0;  // line number of line 1, counted from 1 (a cut line counts as a line)
    // The number field as atoi reads it.  A line 2 without any separator has no number field of
    // its own and keeps the number text of the entry before; the first entry read has none to
    // keep, and its number matches nothing.
    std::optional<std::int32_t> number;
    Field<201> section;
    Field<201> key;
    Field<201> value;
    bool separated = false;  // line 2 has at least one separator (else it has no fields at all)
    bool value_cut = false;  // the value was longer than 200 characters and holds only the first
    bool key_cut = false;    // the same for the key field
};

/// Whether a configuration path can be read, told before anything reads it.
enum class ConfigFileAccess {
    kReadable,    // a regular file that opened for reading
    kMissing,     // nothing by that name: every value reads as the empty text
    kUnreadable,  // something is there but cannot be read as a file (permissions, a folder, ...)
};

struct ConfigFileProbe {
    ConfigFileAccess access = ConfigFileAccess::kMissing;
    std::string reason;  // for kUnreadable: why, in the system's words or as "keine ... Datei"
};

/// Looks at `path` without blocking (a pipe with no writer is not waited for) and without
/// reading a byte.
ConfigFileProbe ProbeConfigFile(const char* path);

class ConfigFileReader {
  public:
    /// Opens the file for reading; is_open() tells whether that worked.  Only a regular file is
    /// read: a folder, a device or a pipe could deliver lines without end.
    explicit ConfigFileReader(const char* path);
    bool is_open() const { return file_ != nullptr; }
    /// Reads the next entry.  False at the end of the file: an unpaired last line is no entry.
    bool Next(ConfigEntry& entry);

  private:
    struct Close {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    bool ended_ = false;
    int lines_read_ = 0;
    Field<12> number_text_;  // the number text of the last entry that had one
    bool have_number_text_ = false;
};

}  // namespace snp
