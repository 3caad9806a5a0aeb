// The write command: the configuration file (8 lines, 10 with TIMEOUT), its values encrypted.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings.h"
#include "text/text_stream.h"
#include "tool/tool.h"

namespace snptool {

namespace {

struct WriteOptions {
    std::optional<std::string> database, schema, login, password_file, timeout;
    std::optional<std::string> path;
};

// The first line of `file`, without its line end.  Empty optional when nothing could be read.
std::optional<std::string> ReadFirstLine(std::FILE* file) {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password: from the file named, else the first line of standard input (asked for without
// echo when that is a terminal).
std::optional<std::string> ReadPassword(const WriteOptions& options) {
    if (options.password_file) {
        std::FILE* f = std::fopen(options.password_file->c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "Passwortdatei '%s' kann nicht gelesen werden: %s\n",
                         options.password_file->c_str(), std::strerror(errno));
            return std::nullopt;
        }
        auto line = ReadFirstLine(f);
        std::fclose(f);
        return line ? line : std::string();  // an empty file is the empty password
    }
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fputs("Passwort: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    auto line = ReadFirstLine(stdin);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!line) {
        std::fputs("Kein Passwort auf der Standardeingabe.\n", stderr);
        return std::nullopt;
    }
    return line;
}

bool Fits(const char* setting, std::string_view value, std::size_t limit) {
    if (value.find('\0') != std::string_view::npos) {
        std::fprintf(stderr,
                     "%s enth\xE4lt ein Nullbyte; der Konverter l\xE4se den Wert nur bis "
                     "dahin.\n",
                     setting);
        return false;
    }
    if (value.size() > limit) {
        std::fprintf(stderr,
                     "%s ist zu lang: %zu Zeichen, der Konverter nimmt h\xF6"
                     "chstens %zu.\n",
                     setting, value.size(), limit);
        return false;
    }
    return true;
}

// A value as the file will hold it: in code page 1252, and short enough for the converter.  The
// schema is given as the name the converter starts with, one character shorter than its value.
std::optional<std::string> Setting(const char* setting, std::string_view typed) {
    std::optional<std::string> value = ToCodePage1252(typed, setting);
    const bool schema = std::string_view(setting) == "SCHEMA";
    const std::size_t limit = schema ? snp::kSchemaLimit : snp::ValueLimit(setting);
    if (value && !Fits(setting, *value, limit)) value.reset();
    return value;
}

// Writes `text` to a new file beside `path` with mode 0600 and renames it over `path`, so that
// an existing file is replaced whole or not at all.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        std::fprintf(stderr, "Datei '%s' kann nicht angelegt werden: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && snp::WriteAll(fd, text) && ::fsync(fd) == 0;
    const int saved_errno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    std::fprintf(stderr, "Datei '%s' kann nicht geschrieben werden: %s\n", path.c_str(),
                 std::strerror(ok ? errno : saved_errno));
    ::unlink(temp.c_str());
    return false;
}

// Takes "--name VALUE" or "--name=VALUE" at argv[i].  False when argv[i] is another argument.
bool TakeValue(int& i, int argc, char** argv, std::string_view name,
               std::optional<std::string>& target, bool& usage_error) {
    const std::string_view arg = argv[i];
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        target = std::string(arg.substr(name.size() + 1));
        return true;
    }
    if (arg != name) return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%.*s erwartet einen Wert.\n", static_cast<int>(name.size()),
                     name.data());
        usage_error = true;
        return true;
    }
    target = argv[++i];
    return true;
}

}  // namespace

void PrintWriteHelp(std::FILE* out) {
    std::fputs(
        "Aufruf: snp72k2zeiimp-config write --database DSN --schema NAME --login BENUTZER\n"
        "                                   [--password-file DATEI] [--timeout SEKUNDEN]\n"
        "                                   KONFIGURATIONSDATEI\n"
        "\n"
        "Schreibt die Konfigurationsdatei, die der Konverter beim Start liest: vier\n"
        "Eintr\xE4"
        "ge DATABASE, SCHEMA, LOGIN und PASS, jeder Wert verschl\xFC"
        "sselt. Die Datei\n"
        "bekommt die Rechte 0600; eine vorhandene Datei wird ersetzt.\n"
        "\n"
        "  --database DSN         ODBC-Datenquelle (h\xF6"
        "chstens 23 Zeichen)\n"
        "  --schema NAME          Startschema (h\xF6"
        "chstens 31 Zeichen; der Konverter\n"
        "                         verwendet es in Gro\xDF"
        "buchstaben)\n"
        "  --login BENUTZER       Anmeldename (h\xF6"
        "chstens 23 Zeichen)\n"
        "  --password-file DATEI  Passwort aus der ersten Zeile von DATEI; ohne diese\n"
        "                         Angabe aus der ersten Zeile der Standardeingabe\n"
        "                         (h\xF6"
        "chstens 23 Zeichen)\n"
        "  --timeout SEKUNDEN     Zeitlimit der Anmeldung und jeder Anweisung, 0 bis\n"
        "                         86400; 0 setzt keine eigene Grenze. Ohne diese\n"
        "                         Angabe gilt die Vorgabe von 30 Sekunden.\n"
        "\n"
        "Die Werte werden in der Zeichenkodierung der Umgebung (Locale) gelesen und in\n"
        "Codepage 1252 gespeichert, wie der Konverter sie sendet.\n"
        "\n"
        "Danach liest das Programm die Datei so, wie der Konverter sie liest, und\n"
        "pr\xFC"
        "ft, dass genau diese Werte herauskommen.\n",
        out);
}

int RunWrite(int argc, char** argv) {
    WriteOptions options;
    bool usage_error = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintWriteHelp(stdout);
            return kToolOk;
        }
        if (TakeValue(i, argc, argv, "--database", options.database, usage_error) ||
            TakeValue(i, argc, argv, "--schema", options.schema, usage_error) ||
            TakeValue(i, argc, argv, "--login", options.login, usage_error) ||
            TakeValue(i, argc, argv, "--password-file", options.password_file, usage_error) ||
            TakeValue(i, argc, argv, "--timeout", options.timeout, usage_error)) {
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "Unbekannte Angabe '%s'.\n", argv[i]);
            usage_error = true;
        } else if (options.path) {
            std::fputs("Nur eine Konfigurationsdatei angeben.\n", stderr);
            usage_error = true;
        } else {
            options.path = std::string(arg);
        }
    }
    const struct {
        const std::optional<std::string>& value;
        const char* name;
    } required[] = {
        {options.database, "--database"}, {options.schema, "--schema"}, {options.login, "--login"}};
    for (const auto& r : required) {
        if (!r.value) {
            std::fprintf(stderr, "%s fehlt.\n", r.name);
            usage_error = true;
        }
    }
    if (!options.path) {
        std::fputs("Die Konfigurationsdatei fehlt.\n", stderr);
        usage_error = true;
    }
    if (usage_error) {
        std::fputs("\n", stderr);
        PrintWriteHelp(stderr);
        return kToolUsage;
    }

    if (options.database->empty()) {
        std::fputs("DATABASE ist leer; ohne Datenquelle kann der Konverter nicht verbinden.\n",
                   stderr);
        return kToolProblem;
    }
    if (options.timeout && !snp::ParseTimeout(*options.timeout)) {
        std::fprintf(stderr, "%s ist keine Zahl von 0 bis %u (Sekunden).\n", snp::kTimeoutKey,
                     static_cast<unsigned>(snp::kMaxTimeoutSeconds));
        return kToolProblem;
    }
    const std::optional<std::string> database = Setting("DATABASE", *options.database);
    if (!database) return kToolProblem;
    const std::optional<std::string> schema = Setting("SCHEMA", *options.schema);
    if (!schema) return kToolProblem;
    const std::optional<std::string> login = Setting("LOGIN", *options.login);
    if (!login) return kToolProblem;
    const std::optional<std::string> typed_password = ReadPassword(options);
    if (!typed_password) return kToolProblem;
    const std::optional<std::string> password = Setting("PASS", *typed_password);
    if (!password) return kToolProblem;

    const std::string values[] = {*database, snp::SchemaValue(*schema), *login, *password};
    std::string text;
    for (std::size_t k = 0; k < std::size(values); ++k) {
        text += snp::FormatConfigEntry(static_cast<int>(k) + 1, snp::kStartUpKeys[k], values[k]);
    }
    if (options.timeout) text += snp::FormatConfigEntry(5, snp::kTimeoutKey, *options.timeout);
    if (!WriteFileAtomically(*options.path, text)) return kToolProblem;

    // Read it back the way start-up does.
    for (std::size_t k = 0; k < std::size(values); ++k) {
        snp::ConfigLookup lookup;
        snp::ReadConfigValue(lookup, "", snp::kStartUpKeys[k], 0, options.path->c_str());
        const bool same = lookup.value.view() == values[k];
        lookup.value.clear();
        if (!same) {
            std::fprintf(stderr,
                         "Die geschriebene Datei '%s' gibt %s nicht zur\xFC"
                         "ck.\n",
                         options.path->c_str(), snp::kStartUpKeys[k]);
            return kToolProblem;
        }
    }
    if (options.timeout) {
        snp::ConfigLookup lookup;
        if (!snp::ReadOptionalConfigValue(lookup, snp::kTimeoutKey, options.path->c_str()) ||
            lookup.value.view() != *options.timeout) {
            std::fprintf(stderr,
                         "Die geschriebene Datei '%s' gibt %s nicht zur\xFC"
                         "ck.\n",
                         options.path->c_str(), snp::kTimeoutKey);
            return kToolProblem;
        }
    }
    std::printf("Konfigurationsdatei '%s' geschrieben.\n", options.path->c_str());
    return kToolOk;
}

}  // namespace snptool
