// The test command: connects with a configuration file's data source, login, password and time
// limit exactly as the converter's start-up does, and runs the converter's own badge query for a
// badge that cannot exist, so that an operator learns before the first run whether a run could
// start, and if not, why.
#include <clocale>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/entry_reader.h"
#include "config/settings.h"
#include "db/database.h"
#include "platform/platform.h"
#include "text/text.h"
#include "tool/tool.h"

namespace snptool {

namespace {

// No badge number holds this: badges are the numbers the terminals read off the cards.
constexpr std::string_view kImpossibleBadge = "#PROBE#";

// The start-up values, as start-up reads them.
struct StartUpValues {
    std::string database;
    std::string login;
    std::string password;
    std::uint32_t timeout_seconds = snp::kDefaultTimeoutSeconds;
};

// Reads one start-up value; nothing, after a message, when it does not fit where the converter
// keeps it (as start-up refuses it).
std::optional<std::string> LookUp(const char* path, const char* key) {
    snp::ConfigLookup lookup;
    snp::ReadConfigValue(lookup, "", key, 0, path);
    std::string value(lookup.value.view());
    lookup.value.clear();
    if (value.size() > snp::ValueLimit(key)) {
        std::printf(
            "Wert von %s in der Konfigurationsdatei ist zu lang (h\xF6"
            "chstens %zu Zeichen): der Konverter startet nicht.\n",
            key, snp::ValueLimit(key));
        return std::nullopt;
    }
    return value;
}

std::optional<StartUpValues> ReadValues(const char* path) {
    StartUpValues values;
    const std::optional<std::string> database = LookUp(path, "DATABASE");
    const std::optional<std::string> schema = LookUp(path, "SCHEMA");
    const std::optional<std::string> login = LookUp(path, "LOGIN");
    const std::optional<std::string> password = LookUp(path, "PASS");
    snp::ConfigLookup lookup;
    const bool has_timeout = snp::ReadOptionalConfigValue(lookup, snp::kTimeoutKey, path);
    const std::optional<std::uint32_t> timeout =
        has_timeout ? snp::ParseTimeout(lookup.value.view()) : snp::kDefaultTimeoutSeconds;
    lookup.value.clear();
    if (!timeout) {
        std::printf(
            "Wert von %s in der Konfigurationsdatei ist keine Zahl von 0 bis %u: der Konverter "
            "startet nicht.\n",
            snp::kTimeoutKey, static_cast<unsigned>(snp::kMaxTimeoutSeconds));
    }
    if (!database || !schema || !login || !password || !timeout) return std::nullopt;
    values.database = *database;
    values.login = *login;
    values.password = *password;
    values.timeout_seconds = *timeout;
    return values;
}

void PrintRecord(const snp::DiagnosticRecord& record, std::string_view password) {
    const std::string_view message = snp::ShownDiagnosticMessage(record.message.view(), password);
    std::printf("  SQLSTATE: %s, SQL-CODE: %d, SQL-MESSAGE: %.*s\n", record.state.data(),
                static_cast<int>(record.native_error), static_cast<int>(message.size()),
                message.data());
}

// Today as the converter's booking dates come: DDMMYY.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = snp::platform::LocalTime(now);
    char text[16];
    std::strftime(text, sizeof text, "%d%m%y", &local);
    return text;
}

bool TryConnection(snp::DbState& db, const StartUpValues& values) {
    db.timeout_seconds = values.timeout_seconds;
    const std::string limit =
        values.timeout_seconds == 0
            ? std::string("ohne eigenes Zeitlimit")
            : "Zeitlimit " + std::to_string(values.timeout_seconds) + " Sekunden";
    std::printf("Anmeldung an der Datenquelle '%s' als '%s' (%s): ",
                Printable(values.database).c_str(), Printable(values.login).c_str(), limit.c_str());
    if (snp::ConnectDatabase(db, values.login, values.password, values.database) == 0) {
        std::puts("in Ordnung");
        return true;
    }
    std::puts("fehlgeschlagen");
    if (db.connect_record_count == 0) {
        std::puts("  (der Treibermanager nennt keinen Grund)");
    }
    for (int i = 0; i < db.connect_record_count; ++i)
        PrintRecord(db.connect_records[i], values.password);
    return false;
}

bool TryBadgeQuery(snp::DbState& db, std::string_view password) {
    std::fputs("Abfrage der Ausweistabelle ZENTRALE.Zkv301Asw: ", stdout);
    snp::DbOutcome outcome = snp::OpenAswCursor(db, kImpossibleBadge, Today());
    if (!outcome.failed()) {
        snp::Field<9> personnel_number;
        snp::Field<6> licence;
        snp::Field<6> client;
        outcome = snp::FetchAswCursor(db, personnel_number, licence, client);
        snp::CloseAswCursor(db);
        if (!outcome.failed()) {
            std::puts("in Ordnung");
            return true;
        }
    }
    const int rc = outcome.code;
    std::puts("fehlgeschlagen");
    if (db.diag.state.view().empty() && db.diag.native_error == 0) {
        std::printf("  SQL-CODE: %d\n", rc);
    } else {
        PrintRecord(db.diag, password);
    }
    return false;
}

}  // namespace

void PrintTestHelp(std::FILE* out) {
    std::fputs(
        "Aufruf: snp72k2zeiimp-config test KONFIGURATIONSDATEI\n"
        "\n"
        "Meldet sich mit Datenquelle, Benutzer, Passwort und Zeitlimit der Datei so an\n"
        "der Datenbank an, wie der Konverter es beim Start tut, und liest mit der\n"
        "Abfrage des Konverters aus der Ausweistabelle ZENTRALE.Zkv301Asw (f\xFC"
        "r einen\n"
        "Ausweis, den es nicht gibt). Zeigt, was gelungen ist und was nicht, mit jeder\n"
        "Meldung des Treibers; das Passwort wird nie ausgegeben.\n"
        "\n"
        "Exit-Code: 0 wenn der Konverter mit dieser Datei starten kann, 1 sonst.\n",
        out);
}

int RunTest(int argc, char** argv) {
    int exit_code = kToolOk;
    const char* path = OneConfigurationFile(argc, argv, PrintTestHelp, exit_code);
    if (path == nullptr) return exit_code;

    const snp::ConfigFileProbe probe = snp::ProbeConfigFile(path);
    bool ready = false;
    if (probe.access == snp::ConfigFileAccess::kUnreadable) {
        std::printf("Konfigurationsdatei '%s' kann nicht gelesen werden: %s\n", path,
                    probe.reason.c_str());
    } else if (probe.access == snp::ConfigFileAccess::kMissing) {
        std::printf(
            "Konfigurationsdatei '%s' existiert nicht; der Konverter liest leere Werte und "
            "kann nicht verbinden.\n",
            path);
    } else if (std::optional<StartUpValues> values = ReadValues(path)) {
        std::printf("Konfigurationsdatei '%s': gelesen\n", path);
        // The converter's rule for the locale of its connection (see its program entry).
        snp::platform::AdoptLatin1Locale();
        // The connection and the badge cursor's handles live until the process ends, as in a
        // run.
        static snp::DbState db;
        ready = TryConnection(db, *values) && TryBadgeQuery(db, values->password);
        values->password.assign(values->password.size(), '\0');
    }
    std::puts(ready ? "Der Konverter kann mit dieser Konfiguration starten."
                    : "Der Konverter kann mit dieser Konfiguration nicht starten.");
    return ready ? kToolOk : kToolProblem;
}

}  // namespace snptool
