// The write command: the configuration file (8 lines, 10 with TIMEOUT), its values encrypted.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "tool/tool.h"

namespace snptool {

namespace {

struct WriteOptions {
    std::optional<std::string> database, schema, login, password_file, timeout, owner;
    std::optional<std::string> path;
};

using snp::platform::Ownership;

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
    std::optional<std::string> line;
    {
        const snp::platform::ConsoleEchoOff quiet;
        if (quiet.active()) std::fputs("Passwort: ", stderr);
        line = ReadFirstLine(stdin);
        if (quiet.active()) std::fputs("\n", stderr);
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
std::optional<std::string> Setting(
    const char* setting, std::string_view typed,
    snp::platform::TextSource source = snp::platform::TextSource::kCommandLine) {
    std::optional<std::string> value = ToCodePage1252(typed, setting, source);
    const bool schema = std::string_view(setting) == "SCHEMA";
    const std::size_t limit = schema ? snp::kSchemaLimit : snp::ValueLimit(setting);
    if (value && !Fits(setting, *value, limit)) value.reset();
    return value;
}

// The owner, group and mode of the new file: an existing file's own, or a new file's 0600 and
// the caller's; --owner USER[:GROUP] gives it to USER and GROUP (by default USER's group).
// Nothing, after a message, when USER or GROUP do not exist, or where files have no owner to give
// (Windows: a file takes the permissions of its folder).
std::optional<Ownership> ChooseOwnership(const std::string& path,
                                         const std::optional<std::string>& owner) {
    Ownership ownership = snp::platform::OwnershipOf(path.c_str());
    if (!owner) return ownership;
    if (!snp::platform::HasOwners()) {
        std::fputs(
            "--owner gibt es unter Windows nicht: die Datei erh\xE4lt die Rechte ihres Ordners; "
            "den Zugriff des Kontos, unter dem der Konverter l\xE4uft, dort einrichten.\n",
            stderr);
        return std::nullopt;
    }
    const std::size_t colon = owner->find(':');
    const std::string user = owner->substr(0, colon);
    const std::string group = colon == std::string::npos ? std::string() : owner->substr(colon + 1);
    switch (snp::platform::LookUpOwner(user, colon == std::string::npos ? nullptr : &group,
                                       ownership)) {
        case snp::platform::OwnerLookup::kFound:
            return ownership;
        case snp::platform::OwnerLookup::kNoUser:
            std::fprintf(stderr, "Benutzer '%s' gibt es nicht.\n", user.c_str());
            return std::nullopt;
        case snp::platform::OwnerLookup::kNoGroup:
            std::fprintf(stderr, "Gruppe '%s' gibt es nicht.\n", group.c_str());
            return std::nullopt;
    }
    return std::nullopt;
}

// Writes `text` to a new file beside `path` with the owner, group and mode chosen, and renames
// it over `path`, so that an existing file is replaced whole or not at all.
bool WriteFileAtomically(const std::string& path, const std::string& text,
                         const Ownership& ownership) {
    using snp::platform::File;
    // A new name beside the file, made by this process alone (a name taken is tried again).
    std::string temp;
    File file;
    for (unsigned attempt = 0; attempt < 100 && !file.is_open(); ++attempt) {
        temp = path + "." + std::to_string(snp::platform::ProcessNumber()) + "-" +
               std::to_string(attempt);
        file = File(temp.c_str(), File::Mode::kCreateNew, File::Access::kOwnerOnly);
    }
    if (!file.is_open()) {
        std::fprintf(stderr, "Datei '%s' kann nicht angelegt werden: %s\n", path.c_str(),
                     snp::platform::ErrorText(file.error()).c_str());
        return false;
    }
    // The owner first: a change of owner may clear set-id bits of the mode.
    if (!snp::platform::SetOwnership(file, ownership) && (ownership.user || ownership.group)) {
        std::fprintf(stderr, "Datei '%s' kann nicht Benutzer %ld, Gruppe %ld gegeben werden: %s\n",
                     path.c_str(), ownership.user ? static_cast<long>(*ownership.user) : -1L,
                     ownership.group ? static_cast<long>(*ownership.group) : -1L,
                     snp::platform::ErrorText(file.error()).c_str());
        file.Close();
        snp::platform::RemoveFile(temp.c_str());
        return false;
    }
    bool ok = file.error() == 0 && file.Write(text) && file.Sync();
    ok = file.Close() && ok;
    snp::platform::ErrorCode error = file.error();
    if (ok && snp::platform::MoveReplacing(temp.c_str(), path.c_str(), &error)) return true;
    std::fprintf(stderr, "Datei '%s' kann nicht geschrieben werden: %s\n", path.c_str(),
                 snp::platform::ErrorText(error).c_str());
    snp::platform::RemoveFile(temp.c_str());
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
        "                                   [--owner BENUTZER[:GRUPPE]] KONFIGURATIONSDATEI\n"
        "\n"
        "Schreibt die Konfigurationsdatei, die der Konverter beim Start liest: vier\n"
        "Eintr\xE4"
        "ge DATABASE, SCHEMA, LOGIN und PASS, jeder Wert verschl\xFC"
        "sselt. Die Datei\n"
        "bekommt die Rechte 0600; eine vorhandene Datei wird ersetzt und beh\xE4lt dabei\n"
        "Besitzer, Gruppe und Rechte.\n"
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
        "  --owner BENUTZER[:GRUPPE]\n"
        "                         gibt die Datei dem Benutzer, unter dem der Konverter\n"
        "                         l\xE4uft, und seiner Gruppe oder GRUPPE (nur als root)\n"
        "\n"
        "Die Werte werden in der Zeichenkodierung der Umgebung (Locale) gelesen und in\n"
        "Codepage 1252 gespeichert, wie der Konverter sie sendet.\n"
        "\n"
        "Danach liest das Programm die Datei so, wie der Konverter sie liest, und\n"
        "pr\xFC"
        "ft, dass genau diese Werte herauskommen.\n",
        out);
}

namespace {

// Reads the command line into `options`.  False after a message when it is wrong; `help` is set
// when the help was asked for (and printed).
bool ParseWriteOptions(int argc, char** argv, WriteOptions& options, bool& help) {
    bool usage_error = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintWriteHelp(stdout);
            help = true;
            return true;
        }
        if (TakeValue(i, argc, argv, "--database", options.database, usage_error) ||
            TakeValue(i, argc, argv, "--schema", options.schema, usage_error) ||
            TakeValue(i, argc, argv, "--login", options.login, usage_error) ||
            TakeValue(i, argc, argv, "--password-file", options.password_file, usage_error) ||
            TakeValue(i, argc, argv, "--timeout", options.timeout, usage_error) ||
            TakeValue(i, argc, argv, "--owner", options.owner, usage_error)) {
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
        return false;
    }
    return true;
}

// The file's settings in the order they are written: DATABASE, SCHEMA, LOGIN, PASS as the
// converter reads them, then TIMEOUT when given.  Nothing, after a message, when a value cannot
// be stored.
std::optional<std::vector<std::string>> StoredValues(const WriteOptions& options) {
    if (options.database->empty()) {
        std::fputs("DATABASE ist leer; ohne Datenquelle kann der Konverter nicht verbinden.\n",
                   stderr);
        return std::nullopt;
    }
    if (options.timeout && !snp::ParseTimeout(*options.timeout)) {
        std::fprintf(stderr, "%s ist keine Zahl von 0 bis %u (Sekunden).\n", snp::kTimeoutKey,
                     static_cast<unsigned>(snp::kMaxTimeoutSeconds));
        return std::nullopt;
    }
    const std::optional<std::string> database = Setting("DATABASE", *options.database);
    if (!database) return std::nullopt;
    const std::optional<std::string> schema = Setting("SCHEMA", *options.schema);
    if (!schema) return std::nullopt;
    const std::optional<std::string> login = Setting("LOGIN", *options.login);
    if (!login) return std::nullopt;
    const std::optional<std::string> typed_password = ReadPassword(options);
    if (!typed_password) return std::nullopt;
    const std::optional<std::string> password =
        Setting("PASS", *typed_password,
                options.password_file ? snp::platform::TextSource::kCommandLine
                                      : snp::platform::TextSource::kStandardInput);
    if (!password) return std::nullopt;
    std::vector<std::string> values = {*database, snp::SchemaValue(*schema), *login, *password};
    if (options.timeout) values.push_back(*options.timeout);
    return values;
}

// The key of the k-th stored value.
const char* StoredKey(std::size_t k) {
    return k < std::size(snp::kStartUpKeys) ? snp::kStartUpKeys[k] : snp::kTimeoutKey;
}

std::string FileText(const std::vector<std::string>& values) {
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += snp::FormatConfigEntry(static_cast<int>(k) + 1, StoredKey(k), values[k]);
    }
    return text;
}

// Reads the written file back the way start-up does.  False, after a message, when a value does
// not come back as written.
bool ReadsBack(const std::string& path, const std::vector<std::string>& values) {
    for (std::size_t k = 0; k < values.size(); ++k) {
        snp::ConfigLookup lookup;
        const bool found =
            k < std::size(snp::kStartUpKeys)
                ? (snp::ReadConfigValue(lookup, "", StoredKey(k), 0, path.c_str()), true)
                : snp::ReadOptionalConfigValue(lookup, StoredKey(k), path.c_str());
        const bool same = found && lookup.value.view() == values[k];
        lookup.value.clear();
        if (!same) {
            std::fprintf(stderr,
                         "Die geschriebene Datei '%s' gibt %s nicht zur\xFC"
                         "ck.\n",
                         path.c_str(), StoredKey(k));
            return false;
        }
    }
    return true;
}

}  // namespace

int RunWrite(int argc, char** argv) {
    WriteOptions options;
    bool help = false;
    if (!ParseWriteOptions(argc, argv, options, help)) return kToolUsage;
    if (help) return kToolOk;

    const std::optional<Ownership> ownership = ChooseOwnership(*options.path, options.owner);
    if (!ownership) return kToolProblem;
    std::optional<std::vector<std::string>> values = StoredValues(options);
    if (!values) return kToolProblem;
    const bool written = WriteFileAtomically(*options.path, FileText(*values), *ownership) &&
                         ReadsBack(*options.path, *values);
    for (std::string& value : *values) value.assign(value.size(), '\0');
    if (!written) return kToolProblem;
    std::printf("Konfigurationsdatei '%s' geschrieben.\n", options.path->c_str());
    return kToolOk;
}

}  // namespace snptool
