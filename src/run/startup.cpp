// Start-up of a run: the four connection values, the starting schema, the connection and the
// terminal name.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/settings.h"
#include "db/database.h"
#include "run/run.h"
#include "text/text.h"

namespace snp {

namespace {

// Looks `key` up and stores it in `field`.  A value that does not fit where it goes is refused
// with a message naming the setting (never its content).
bool LookUp(RunContext& run, const char* config_path, const char* key, Field<50>& field) {
    const std::size_t limit = ValueLimit(key);
    ReadConfigValue(run.config, "", key, 0, config_path);
    const std::string_view value = run.config.value.view();
    const bool fits = value.size() <= limit;
    if (fits) field.assign(value);
    // The value is held where it goes; the lookup's storage keeps no copy (of the password).
    run.config.value.clear();
    if (!fits) {
        std::fprintf(run.console,
                     "- Wert von %s in der Konfigurationsdatei '%s' ist zu lang "
                     "(h\xF6"
                     "chstens %zu Zeichen)\n",
                     key, config_path, limit);
        return false;
    }
    return true;
}

// The time limit of the login and of every statement: the optional TIMEOUT entry, seconds from 0
// (none of the converter's own) to a day; 30 when the file has no such entry.  False, after a
// message, when the entry holds anything else.
bool LookUpTimeout(RunContext& run, const char* config_path) {
    const bool present = ReadOptionalConfigValue(run.config, kTimeoutKey, config_path);
    const std::optional<std::uint32_t> seconds =
        present ? ParseTimeout(run.config.value.view()) : kDefaultTimeoutSeconds;
    run.config.value.clear();
    if (!seconds) {
        std::fprintf(run.console,
                     "- Wert von %s in der Konfigurationsdatei '%s' ist keine Zahl von 0 bis %u "
                     "(Sekunden)\n",
                     kTimeoutKey, config_path, static_cast<unsigned>(kMaxTimeoutSeconds));
        return false;
    }
    run.db.timeout_seconds = *seconds;
    return true;
}

// The driver's own account of a refused connection: SQLSTATE, native code and message.  Drivers
// do not repeat the password, but should one ever do, the message is left out whole (masking the
// password within a known text would show it); a password of fewer than four characters is left
// out of this test, as such a string turns up in almost every message.
void PrintConnectDiagnostics(RunContext& run) {
    std::string_view message = run.db.diag.message.view();
    const std::string_view password = run.settings.Password.view();
    if (password.size() >= 4 && message.find(password) != std::string_view::npos) {
        message = "(die Meldung enth\xE4lt das Passwort und wird nicht ausgegeben)";
    }
    std::fprintf(run.console, " SQLSTATE: %s, SQL-CODE: %d, SQL-MESSAGE: %.*s\n",
                 run.db.diag.state.data(), static_cast<int>(run.db.diag.native_error),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace

bool PrepareRun(RunContext& run, const char* config_path, const char* terminal_name) {
    ConnectionSettings& settings = run.settings;
    settings = ConnectionSettings{};

    if (!LookUp(run, config_path, "DATABASE", settings.Database)) return false;
    // The schema is stored less its last character: the value holds one character more.
    Field<50> schema_value;
    if (!LookUp(run, config_path, "SCHEMA", schema_value)) return false;
    settings.Schema.assign(StartingSchema(schema_value.view()));
    if (!LookUp(run, config_path, "LOGIN", settings.Login)) return false;
    if (!LookUp(run, config_path, "PASS", settings.Password)) return false;
    if (!LookUpTimeout(run, config_path)) return false;

    run.db.current_schema.assign(settings.Schema.view());  // no statement, no SelectSchema

    if (std::string_view(terminal_name).size() > kTerminalLimit) {
        std::fprintf(run.console,
                     "- Terminalname '%s' ist zu lang (h\xF6"
                     "chstens %zu Zeichen)\n",
                     terminal_name, kTerminalLimit);
        return false;
    }

    const int rc = ConnectDatabase(run.db, settings.Login.view(), settings.Password.view(),
                                   settings.Database.view());
    if (rc != 0) {
        std::fprintf(run.console, "- Verbindung zur Datenbank fehlgeschlagen, Fehler : %d\n", rc);
        PrintConnectDiagnostics(run);
        return false;
    }

    run.TerminalName.clear();
    run.TerminalName.assign(terminal_name);
    return true;
}

}  // namespace snp
