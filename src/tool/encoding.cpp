// Values typed by the operator, from the locale's encoding into code page 1252.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"
#include "tool/tool.h"

namespace snptool {

namespace {

// Converts with iconv; nothing when a character cannot be converted or the input is malformed.
std::optional<std::string> Convert(std::string_view text, const char* from) {
    const iconv_t cd = ::iconv_open("CP1252", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    std::string out(text.size() + 1, '\0');  // code page 1252 never takes more bytes than any input
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = ::iconv(cd, &in_at, &in_left, &out_at, &out_left);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

std::optional<std::string> ToCodePage1252(std::string_view text, const char* setting) {
    const char* codeset = ::nl_langinfo(CODESET);
    const std::string_view name = codeset != nullptr ? codeset : "";
    // The C locale's ASCII: bytes as they are, as scripts and cron jobs have always passed them.
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || snp::IsLatin1CodeSet(name)) {
        return std::string(text);
    }
    std::optional<std::string> converted = Convert(text, codeset);
    if (!converted) {
        std::fprintf(stderr,
                     "%s enth\xE4lt ein Zeichen, das Codepage 1252 nicht kennt, oder ist kein "
                     "g\xFCltiger Text in der Zeichenkodierung %s der Umgebung.\n",
                     setting, codeset);
    }
    return converted;
}

}  // namespace snptool
