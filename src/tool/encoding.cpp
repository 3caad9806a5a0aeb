// Values typed by the operator, into code page 1252.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "tool/tool.h"

namespace snptool {

// Wraps the platform conversion so that each failure is reported here, under the setting's name;
// callers only test the result and return their problem exit code.
std::optional<std::string> ToCodePage1252(std::string_view text, const char* setting,
                                          snp::platform::TextSource source) {
    std::string encoding;
    std::optional<std::string> converted = snp::platform::ToCodePage1252(text, source, &encoding);
    if (!converted) {
        // Names the setting and the environment's encoding, never the typed value, which may be a
        // password.
        std::fprintf(stderr,
                     "%s enth\xE4lt ein Zeichen, das Codepage 1252 nicht kennt, oder ist kein "
                     "g\xFCltiger Text in der Zeichenkodierung %s der Umgebung.\n",
                     setting, encoding.c_str());
    }
    return converted;
}

}  // namespace snptool
