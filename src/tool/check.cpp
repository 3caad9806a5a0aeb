// The check command: what the converter's start-up will read from a configuration file, and what
// would go wrong.  Entries are read as the converter reads them (once more per value); only
// the entries that matter are kept, so that no file can make the check take memory without end.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/entry_reader.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "tool/tool.h"

namespace snptool {

namespace {

// A configuration file larger than this is no configuration file.
constexpr long long kMaxFileSize = 1024 * 1024;
// Lines without separators are reported up to this many; the rest are counted.
constexpr int kMaxStrayReports = 5;

// An empty text counts as hex, and lower-case a..f does not.
bool IsUpperHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool HasControlBytes(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Warnings are collected and printed after what start-up reads.
class Report {
  public:
    SNP_PRINTF_FORMAT(2, 3) void Warn(const char* format, ...) {
        char text[1024];
        va_list args;
        va_start(args, format);
        // A warning longer than 1023 bytes is cut by vsnprintf, so a long value can never overrun
        // the local buffer.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        warnings_.push_back(std::string("Warnung: ") + text);
    }
    // The warnings are kept in the order they were raised, which is the order they are printed in.
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<std::string> warnings_;
};

// For one setting: the entry its lookup takes, and the first entry that carries its key.
struct Found {
    // The first entry the setting's lookup would accept; it may carry another key.
    std::optional<snp::ConfigEntry> taken;
    // The first entry whose key equals the setting's key exactly.
    std::optional<snp::ConfigEntry> own;
};

// The decrypted value of an entry, as the lookup leaves it.
std::string Decrypted(const char* path, std::string_view key, bool optional) {
    // A fresh lookup for each value: the file is read again per value, as start-up does.
    snp::ConfigLookup lookup;
    if (optional) {
        snp::ReadOptionalConfigValue(lookup, key, path);
    } else {
        // A mandatory value is looked up with the same section, key and number as LookUp in
        // start-up, so the check sees what start-up sees.
        snp::ReadConfigValue(lookup, "", key, 0, path);
    }
    std::string value(lookup.value.view());
    // The returned string holds its own copy, so the lookup's storage can be emptied before it
    // goes.
    lookup.value.clear();
    return value;
}

// Why an entry that does not carry the key answers a start-up lookup.
const char* ShadowReason(const snp::ConfigEntry& entry) {
    // An empty section marks an entry whose first line had fewer than two separators; any other
    // entry that answers for a foreign key is taken to have number 0.
    return entry.section.empty() ? "seine erste Zeile hat weniger als zwei Trennzeichen"
                                 : "seine Nummer ist 0";
}

// Which entry answers a start-up lookup, and whether another hides the setting's own.
void CheckTakenEntry(Report& report, const char* key, const Found& found) {
    // With no entry taken, the value start-up reads is empty.
    if (!found.taken) {
        report.Warn(
            "kein Eintrag f\xFC"
            "r %s; der Konverter liest einen leeren Wert.",
            key);
        return;
    }
    // The expected case: the entry taken carries the setting's own key, so nothing is hidden.
    if (found.taken->key.view() == key) return;
    // Another entry answers first, and the setting's own entry further on is never read.
    if (found.own) {
        report.Warn(
            "%s wird aus dem Eintrag in Zeile %d gelesen (%s), der den Eintrag "
            "f\xFC"
            "r %s in Zeile %d verdeckt.",
            key, found.taken->first_line, ShadowReason(*found.taken), key, found.own->first_line);
    } else {
        report.Warn(
            "kein Eintrag f\xFC"
            "r %s; gelesen wird der Eintrag in Zeile %d (%s).",
            key, found.taken->first_line, ShadowReason(*found.taken));
    }
}

// Whether the stored text of the value that is read can decrypt as intended.
void CheckStoredValue(Report& report, const char* key, const snp::ConfigEntry& entry) {
    const std::string_view raw = entry.value.view();
    const bool empty_value = raw == "\n";  // nothing after the separator
    const int line = entry.first_line + 1;
    if (entry.value_cut) {
        report.Warn(
            "der Wert f\xFC"
            "r %s (Zeile %d) ist l\xE4"
            "nger als 200 Zeichen und wird abgeschnitten.",
            key, line);
    }
    // An empty value skips both digit checks, since it has no digits to judge.
    if (!empty_value && !IsUpperHex(raw)) {
        report.Warn(
            "der Wert f\xFC"
            "r %s (Zeile %d) enth\xE4"
            "lt Zeichen, die keine Hexadezimalziffern in "
            "Gro\xDF"
            "schreibung sind.",
            key, line);
    }
    // Only whole groups of 16 digits are read: 40 digits make 2 groups and leave 8 unread, which
    // raises this warning.
    if (!empty_value && raw.size() % 16 != 0) {
        report.Warn(
            "der Wert f\xFC"
            "r %s (Zeile %d) besteht nicht aus ganzen Gruppen von 16 Ziffern; "
            "die unvollst\xE4"
            "ndige letzte Gruppe wird nicht gelesen.",
            key, line);
    }
}

// What the decrypted value means to start-up; returns how the check shows it.
std::string CheckStartUpValue(Report& report, std::string_view key, const std::string& value) {
    // Control bytes in a decrypted value point to a wrong key or a damaged stored text.
    if (HasControlBytes(value)) {
        report.Warn(
            "der Wert f\xFC"
            "r %.*s ergibt Steuerzeichen (falscher Schl\xFC"
            "ssel oder besch\xE4"
            "digter Wert?).",
            static_cast<int>(key.size()), key.data());
    }
    // The same limit LookUp applies in start-up, so a value over it means start-up refuses to run.
    const std::size_t limit = snp::ValueLimit(key);
    if (value.size() > limit) {
        report.Warn(
            "der Wert f\xFC"
            "r %.*s hat %zu Zeichen, der Konverter nimmt h\xF6"
            "chstens %zu und startet nicht.",
            static_cast<int>(key.size()), key.data(), value.size(), limit);
    }
    if (key == "DATABASE" && value.empty()) {
        report.Warn("DATABASE ist leer; ohne Datenquelle kann der Konverter nicht verbinden.");
    }
    // The schema is shown as start-up stores it, through StartingSchema, not as the raw value.
    if (key == "SCHEMA") return Printable(snp::StartingSchema(value));
    // The password is never printed; only whether it is empty shows.
    if (key == "PASS") return value.empty() ? "(leer)" : "********";
    return Printable(value);
}

std::string CheckTimeout(Report& report, const Found& found, const std::string& value) {
    // Without a TIMEOUT entry start-up uses the default, so there is nothing to parse or warn
    // about.
    if (!found.taken) {
        return std::to_string(snp::kDefaultTimeoutSeconds) + " Sekunden (Vorgabe)";
    }
    const std::optional<std::uint32_t> seconds = snp::ParseTimeout(value);
    if (!seconds) {
        report.Warn(
            "der Wert f\xFC"
            "r %s (Zeile %d) ist keine Zahl von 0 bis %u; der Konverter startet nicht.",
            snp::kTimeoutKey, found.taken->first_line + 1,
            static_cast<unsigned>(snp::kMaxTimeoutSeconds));
        // The refused value is still shown, with its control bytes escaped.
        return Printable(value);
    }
    if (*seconds == 0) return "0 (keine eigene Grenze des Konverters)";
    return std::to_string(*seconds) + " Sekunden";
}

// Refuses what is no configuration file: a folder, a device, a pipe, or a file far larger than
// any configuration.  False after a message.
bool IsConfigurationFile(const char* path) {
    const snp::ConfigFileProbe probe = snp::ProbeConfigFile(path);
    // Start-up would go on with empty values; the check stops here instead, and reports the file
    // as a problem.
    if (probe.access == snp::ConfigFileAccess::kMissing) {
        std::printf(
            "Konfigurationsdatei '%s' existiert nicht; der Konverter liest leere Werte und kann "
            "nicht verbinden.\n",
            path);
        return false;
    }
    if (probe.access == snp::ConfigFileAccess::kUnreadable) {
        std::printf(
            "Konfigurationsdatei '%s' kann nicht gelesen werden: %s; der Konverter startet "
            "nicht.\n",
            path, probe.reason.c_str());
        return false;
    }
    snp::platform::ErrorCode error = 0;
    // The size is read only after the probe has found the file readable.
    const std::optional<snp::platform::FileInfo> status = snp::platform::LookAt(path, &error);
    if (!status) {
        std::printf("Konfigurationsdatei '%s' kann nicht gelesen werden: %s\n", path,
                    snp::platform::ErrorText(error).c_str());
        return false;
    }
    // The size is compared before any line is read: a 2 MiB file is refused without being read.
    if (status->size > static_cast<std::uint64_t>(kMaxFileSize)) {
        std::printf(
            "Datei '%s' ist mit %lld Bytes zu gro\xDF f\xFCr eine Konfigurationsdatei "
            "(h\xF6"
            "chstens %lld Bytes).\n",
            path, static_cast<long long>(status->size), kMaxFileSize);
        return false;
    }
    return true;
}

}  // namespace

std::string Printable(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Only control bytes are escaped, as \x09 for a tab; bytes 0x80..0xFF stay as they are.
        if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void PrintCheckHelp(std::FILE* out) {
    std::fputs(
        "Aufruf: snp72k2zeiimp-config check KONFIGURATIONSDATEI\n"
        "\n"
        "Liest die Datei so, wie der Konverter sie beim Start liest, und zeigt DATABASE,\n"
        "das Startschema, LOGIN, PASS (verdeckt) und TIMEOUT. Warnt, wenn ein Eintrag\n"
        "fehlt, ein Eintrag jede Suche beantwortet und sp\xE4"
        "tere Eintr\xE4"
        "ge verdeckt (weniger\n"
        "als zwei Trennzeichen in seiner ersten Zeile oder Nummer 0 in seiner zweiten),\n"
        "eine zweite Zeile gar kein Trennzeichen hat, ein Wert andere Zeichen als\n"
        "Hexadezimalziffern in Gro\xDF"
        "schreibung enth\xE4"
        "lt oder nicht aus ganzen Gruppen von 16\n"
        "Ziffern besteht, ein Wert l\xE4"
        "nger ist, als der Konverter ihn aufnimmt, oder TIMEOUT\n"
        "keine Zahl von 0 bis 86400 ist. Gelesen werden nur gew\xF6hnliche Dateien bis 1 MiB.\n"
        "\n"
        "Exit-Code: 0 ohne Warnungen, 1 mit Warnungen oder wenn die Datei nicht lesbar ist.\n",
        out);
}

int RunCheck(int argc, char** argv) {
    int exit_code = kToolOk;
    // A null path means there is nothing to check, and `exit_code` already holds the code to
    // return.
    const char* path = OneConfigurationFile(argc, argv, PrintCheckHelp, exit_code);
    if (path == nullptr) return exit_code;
    if (!IsConfigurationFile(path)) return kToolProblem;

    // One pass over the file: for every setting the entry its lookup takes and its own entry.
    constexpr std::size_t kSettings = std::size(snp::kStartUpKeys);
    // Index k holds the k-th start-up key, and index kSettings holds TIMEOUT.
    Found found[kSettings + 1];  // the start-up settings, then TIMEOUT
    Report report;
    int stray_lines = 0;
    {
        // The reader lives only for this one pass, in its own block.
        snp::ConfigFileReader reader(path);
        snp::ConfigEntry entry;
        while (reader.Next(entry)) {
            for (std::size_t k = 0; k < kSettings; ++k) {
                const std::string_view key = snp::kStartUpKeys[k];
                // Only the first entry the lookup accepts is kept, because later entries do not
                // replace it.
                if (!found[k].taken && snp::LookupTakes(entry, "", key, 0)) found[k].taken = entry;
                if (!found[k].own && entry.key.view() == key) found[k].own = entry;
            }
            if (!found[kSettings].taken && snp::OptionalLookupTakes(entry, snp::kTimeoutKey)) {
                found[kSettings].taken = entry;
            }
            // The count goes up only for entries without a separator, as && stops before the ++
            // otherwise; 8 such lines give 5 warnings and one for 3 more.
            if (!entry.separated && ++stray_lines <= kMaxStrayReports) {
                report.Warn(
                    "die zweite Zeile des Eintrags in Zeile %d hat kein Trennzeichen; der "
                    "Konverter liest sie als Wert ohne Schl\xFC"
                    "ssel.",
                    entry.first_line);
            }
        }
    }
    if (stray_lines > kMaxStrayReports) {
        report.Warn("%d weitere zweite Zeilen ohne Trennzeichen.", stray_lines - kMaxStrayReports);
    }

    std::string shown[kSettings + 1];
    // For each start-up key: which entry answers, whether its stored text can decrypt, and what
    // the decrypted value means.
    for (std::size_t k = 0; k < kSettings; ++k) {
        const char* key = snp::kStartUpKeys[k];
        CheckTakenEntry(report, key, found[k]);
        if (found[k].taken) CheckStoredValue(report, key, *found[k].taken);
        shown[k] = CheckStartUpValue(report, key, Decrypted(path, key, false));
    }
    // TIMEOUT's lookup is optional, so a missing entry raises no warning here, unlike the start-up
    // keys.
    if (found[kSettings].taken) CheckStoredValue(report, snp::kTimeoutKey, *found[kSettings].taken);
    shown[kSettings] =
        CheckTimeout(report, found[kSettings], Decrypted(path, snp::kTimeoutKey, true));

    std::printf("Konfigurationsdatei '%s'\n", path);
    std::printf("  DATABASE     %s\n", shown[0].c_str());
    std::printf("  Startschema  %s\n", shown[1].c_str());
    std::printf("  LOGIN        %s\n", shown[2].c_str());
    std::printf("  PASS         %s\n", shown[3].c_str());
    std::printf("  TIMEOUT      %s\n", shown[4].c_str());
    // The warnings come after every value, in the order they were raised.
    for (const auto& warning : report.warnings()) std::puts(warning.c_str());
    // Exit code 0 only when no warning at all was raised.
    if (report.warnings().empty()) {
        std::puts("Keine Probleme gefunden.");
        return kToolOk;
    }
    return kToolProblem;
}

}  // namespace snptool
