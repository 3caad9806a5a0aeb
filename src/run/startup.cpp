// Start-up of a run: the four connection values, the starting schema, the connection and the
// terminal name.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/entry_reader.h"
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

// The driver's own account of a refused connection: SQLSTATE, native code and message of each of
// its diagnostic records, a message holding the password left out whole.
void PrintConnectDiagnostics(RunContext& run) {
    const int count = run.db.connect_record_count > 0 ? run.db.connect_record_count : 1;
    for (int i = 0; i < count; ++i) {
        const DiagnosticRecord& record =
            run.db.connect_record_count > 0 ? run.db.connect_records[i] : run.db.diag;
        const std::string_view message =
            ShownDiagnosticMessage(record.message.view(), run.settings.Password.view());
        std::fprintf(run.console, " SQLSTATE: %s, SQL-CODE: %d, SQL-MESSAGE: %.*s\n",
                     record.state.data(), static_cast<int>(record.native_error),
                     static_cast<int>(message.size()), message.data());
    }
}

// The terminal name as the log shows it (bytes that cannot stand in a line as \xNN) when it
// holds a control byte or a byte code page 1252 does not define; empty when it is fine.
std::string InvalidTerminalName(std::string_view name) {
    bool invalid = false;
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (control || IsUndefinedInCodePage(c)) {
            invalid = true;
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown.push_back(c);
        }
    }
    return invalid ? shown : std::string();
}

}  // namespace

bool PrepareRun(RunContext& run, const char* config_path, const char* terminal_name) {
    ConnectionSettings& settings = run.settings;
    settings = ConnectionSettings{};

    // A file that is there but cannot be read would read as empty values and end in a refused
    // connection that names no cause; a missing file keeps reading as empty values.
    const ConfigFileProbe probe = ProbeConfigFile(config_path);
    if (probe.access == ConfigFileAccess::kUnreadable) {
        std::fprintf(run.console, "- Konfigurationsdatei '%s' kann nicht gelesen werden: %s\n",
                     config_path, probe.reason.c_str());
        return false;
    }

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

    // The terminal name goes into statements as a quoted value: a byte code page 1252 does not
    // define could not reach the server, and would fail every booking's statements.
    if (const std::string shown = InvalidTerminalName(terminal_name); !shown.empty()) {
        std::fprintf(run.console, "- Terminalname '%s' enth\xE4lt ein ung\xFCltiges Zeichen\n",
                     shown.c_str());
        return false;
    }

    const int rc = ConnectDatabase(run.db, settings.Login.view(), settings.Password.view(),
                                   settings.Database.view());
    if (rc != 0) {
        std::fprintf(run.console, "- Verbindung zur Datenbank fehlgeschlagen, Fehler : %d\n", rc);
        PrintConnectDiagnostics(run);
        if (probe.access == ConfigFileAccess::kMissing) {
            std::fprintf(run.console,
                         "- Konfigurationsdatei '%s' existiert nicht; alle Werte sind leer.\n",
                         config_path);
        }
        return false;
    }

    run.TerminalName.clear();
    run.TerminalName.assign(terminal_name);
    return true;
}

}  // namespace snp
