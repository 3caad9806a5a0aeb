/*
 * Turns argv into ServerOptions. ParseOptions resets the options to their defaults, then walks the
 * arguments as pairs of option and value; the two encryption switches take no value. It checks
 * each value with the number, database-name and error-on parsers, then checks the combinations,
 * and finally converts --user and --password from the environment's locale code set to UTF-8
 * through iconv. A failure returns -1 with one line in *error, while --help returns 1 at once.
 */
#include "server/options.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "server/session.h"

namespace tdslite {
namespace {

// from_chars accepts only an optional minus sign and decimal digits, and end must reach the end of
// the text, so "12x", "+5", " 5" and "" all fail, as does a value that overflows int. For --port,
// "65536" fails the range check and out keeps its value.
bool ParseNumber(std::string_view text, int min, int max, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    out = v;
    return true;
}

// Counts never go negative: --latency-ms -1 fails here, while --lock-timeout-ms accepts -1.
bool ParseCount(std::string_view text, int max, int& out) {
    return ParseNumber(text, 0, max, out);
}

// A database name as a login names it: 1 to 128 characters, none of them a control character.
bool ValidDatabaseName(std::string_view name) {
    // Only bytes below 0x20 are refused, so DEL and the bytes of non-ASCII names pass; the length
    // is counted in bytes.
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// N:NUMBER of --error-on: a request number from 1 and one of the errors a session can answer.
bool ParseErrorOn(std::string_view text, std::map<int, std::int32_t>& out) {
    // Splits at the first colon: "3:1205" gives request 3 and number 1205, while "3:12:05" fails
    // because "12:05" is not a whole number.
    const std::size_t colon = text.find(':');
    int request = 0;
    int number = 0;
    if (colon == std::string_view::npos ||
        !ParseNumber(text.substr(0, colon), 1, 1 << 30, request) ||
        !ParseNumber(text.substr(colon + 1), 1, 1 << 30, number) ||
        std::find(std::begin(kInjectableErrors), std::end(kInjectableErrors), number) ==
            std::end(kInjectableErrors)) {
        return false;
    }
    // A request number given twice keeps the last error, since the map holds one error per
    // request.
    out[request] = number;
    return true;
}

}  // namespace

const char* UsageText() {
    return "usage: tdslite --user NAME --password PW [--port N] [--database FILE]\n"
           "               [--database-name NAME] [--init SCRIPT]... [--statement-log FILE]\n"
           "               [--odbc-config DIR] [--latency-ms N] [--drop-after N]\n"
           "               [--stall-after N] [--request-log FILE] [--half-open-timeout-s N]\n"
           "               [--unfinished-limit-mib N] [--lock-timeout-ms N]\n"
           "               [--error-on N:NUMBER]...\n"
           "               [--tls-cert FILE --tls-key FILE] [--force-encryption]\n"
           "               [--no-encryption] [--wire-log FILE]\n"
           "\n"
           "A small SQL Server stand-in on 127.0.0.1 for tests, benchmarks and demonstrations.\n"
           "  --port N           port to listen on; 0 (the default) picks a free one\n"
           "  --database FILE    SQLite file holding the tables (created when missing);\n"
           "                     without it the tables live in memory\n"
           "  --database-name N  the database's name (default zeit); logins may name it,\n"
           "                     master, or none, and are refused (error 4060) otherwise\n"
           "  --init SCRIPT      T-SQL run before listening; batches end at lines holding GO\n"
           "  --user, --password the one login accepted, in the locale's encoding\n"
           "  --statement-log F  append every statement received, one line each (line\n"
           "                     breaks and backslashes written as \\n, \\r and \\\\)\n"
           "  --odbc-config DIR  write odbcinst.ini, odbc.ini (DSN TDSLITE, and TDSLITE_TLS\n"
           "                     encrypted), freetds.conf and the certificate tdslite.pem\n"
           "  --latency-ms N     wait N ms before every answer\n"
           "  --drop-after N     close a connection on receiving its N-th statement\n"
           "  --stall-after N    stop answering a connection, but keep it open, on\n"
           "                     receiving its N-th statement\n"
           "  --request-log F    append one line per request answered (batch, RPC,\n"
           "                     attention, transaction request): connection, tab, kind\n"
           "  --half-open-timeout-s N\n"
           "                     close a connection that has not finished its login, or\n"
           "                     a request or packet begun, N s after its first byte\n"
           "                     (default 60; 0 never)\n"
           "  --unfinished-limit-mib N\n"
           "                     bytes of unfinished requests all connections may hold;\n"
           "                     beyond, the newest holding some are closed (default 64;\n"
           "                     0 no limit)\n"
           "  --lock-timeout-ms N  how long a request waits for another connection's\n"
           "                     transaction before error 1222 (default -1: no limit)\n"
           "  --error-on N:NUMBER  answer each connection's N-th request (SQL batch or\n"
           "                     RPC after login) with error NUMBER instead of running\n"
           "                     it: 208 invalid object, 229 permission denied, 1205\n"
           "                     deadlock victim (rolls the transaction back), 1222 lock\n"
           "                     request time-out; repeatable\n"
           "  --tls-cert FILE, --tls-key FILE\n"
           "                     the certificate (PEM, any chain after it) and key that\n"
           "                     encrypted connections present; without them a\n"
           "                     self-signed one for localhost and 127.0.0.1 is made at\n"
           "                     start.  --odbc-config writes the one in use to\n"
           "                     DIR/tdslite.pem\n"
           "  --force-encryption encrypt every session; close the connection of a client\n"
           "                     that does not support encryption\n"
           "  --no-encryption    answer every client that encryption is not supported\n"
           "  --wire-log FILE    append every byte each connection receives, as it came\n"
           "                     over the wire: connection, tab, hexadecimal, per read\n";
}

bool LocaleTextToUtf8(std::string_view text, const char* codeset, std::string& out) {
    // A null code set counts as ASCII, as do the ASCII names (as the C locale reports them). Those
    // bytes are then checked by converting UTF-8 to itself, so a sequence that is not valid UTF-8
    // still fails.
    const bool ascii = codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
                       std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
    const iconv_t cd = ::iconv_open("UTF-8", ascii ? "UTF-8" : codeset);
    // A code set that iconv does not know fails like bytes that are no text in it.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // text is copied before out is touched, so a caller may pass a view of out itself. out is
    // assigned only on success, so a failed attempt leaves it intact for a retry.
    std::string input(text);
    // Allows four output bytes per input byte plus a margin. If that is not enough, iconv stops
    // with input left, and the check below reports failure instead of truncating.
    std::string result(text.size() * 4 + 4, '\0');
    char* in_at = input.data();
    std::size_t in_left = input.size();
    char* out_at = result.data();
    std::size_t out_left = result.size();
    // One call converts everything. An invalid or incomplete sequence makes it return -1, and any
    // bytes it could not take leave in_left above zero.
    const std::size_t done = ::iconv(cd, &in_at, &in_left, &out_at, &out_left);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return false;
    result.resize(result.size() - out_left);
    out = std::move(result);
    return true;
}

namespace {

// The code set of the environment's locale, without changing the process's locale.
std::string EnvironmentCodeSet() {
    // newlocale with an empty name reads LC_ALL, LC_CTYPE and LANG from the environment and builds
    // a separate locale object, so setlocale is never called.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    // When no locale can be built, the ASCII name makes LocaleTextToUtf8 take the bytes as UTF-8.
    if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    // Copied into a std::string before freelocale, because the returned pointer refers to data of
    // that locale.
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, ServerOptions& out, std::string* error) {
    // Reset first, so a repeated call does not mix in earlier options and every field starts at
    // its default.
    out = {};
    bool have_user = false;
    bool have_password = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // --help returns before anything after it is checked, even a missing --user.
        if (option == "--help" || option == "-h") return 1;
        if (option == "--force-encryption") {
            out.force_encryption = true;
            continue;
        }
        if (option == "--no-encryption") {
            out.no_encryption = true;
            continue;
        }
        // Every other option, known or not, takes the next argument as its value. An unknown
        // option at the very end is therefore reported as missing its value, and one in the middle
        // swallows the argument after it.
        if (i + 1 >= argc) {
            if (error) *error = "missing value after " + std::string(option);
            return -1;
        }
        const std::string_view value = argv[++i];
        auto bad_number = [&]() {
            if (error) *error = "bad number for " + std::string(option) + ": " + std::string(value);
            return -1;
        };
        if (option == "--port") {
            if (!ParseCount(value, 65535, out.port)) return bad_number();
        } else if (option == "--latency-ms") {
            if (!ParseCount(value, 600000, out.latency_ms)) return bad_number();
        } else if (option == "--drop-after") {
            if (!ParseCount(value, 1 << 30, out.drop_after)) return bad_number();
        } else if (option == "--stall-after") {
            if (!ParseCount(value, 1 << 30, out.stall_after)) return bad_number();
        } else if (option == "--half-open-timeout-s") {
            if (!ParseCount(value, 86400, out.half_open_timeout_s)) return bad_number();
        } else if (option == "--unfinished-limit-mib") {
            if (!ParseCount(value, 1 << 20, out.unfinished_limit_mib)) return bad_number();
        } else if (option == "--lock-timeout-ms") {
            // Unlike the counts, -1 is allowed here and stands for no limit, which is also the
            // default.
            if (!ParseNumber(value, -1, 1 << 30, out.lock_timeout_ms)) return bad_number();
        } else if (option == "--error-on") {
            if (!ParseErrorOn(value, out.error_on)) {
                if (error) {
                    *error = "bad --error-on " + std::string(value) +
                             " (N:NUMBER, NUMBER one of 208, 229, 1205, 1222)";
                }
                return -1;
            }
        } else if (option == "--database-name") {
            if (!ValidDatabaseName(value)) {
                if (error) *error = "bad database name: " + std::string(value);
                return -1;
            }
            out.database_name = value;
        } else if (option == "--request-log") {
            out.request_log = value;
        } else if (option == "--database") {
            out.database = value;
        } else if (option == "--init") {
            // --init collects every occurrence in order, as --error-on does; the plain string
            // options keep the last value given.
            out.init_scripts.emplace_back(value);
        } else if (option == "--user") {
            out.user = value;
            have_user = true;
        } else if (option == "--password") {
            out.password = value;
            have_password = true;
        } else if (option == "--statement-log") {
            out.statement_log = value;
        } else if (option == "--tls-cert") {
            out.tls_certificate = value;
        } else if (option == "--tls-key") {
            out.tls_key = value;
        } else if (option == "--wire-log") {
            out.wire_log = value;
        } else if (option == "--odbc-config") {
            out.odbc_config_dir = value;
        } else {
            if (error) *error = "unknown option " + std::string(option);
            return -1;
        }
    }
    // The combinations are checked after all arguments are read, so the order of the options does
    // not matter.
    if (out.tls_certificate.empty() != out.tls_key.empty()) {
        if (error) *error = "--tls-cert and --tls-key go together";
        return -1;
    }
    if (out.force_encryption && out.no_encryption) {
        if (error) *error = "--force-encryption and --no-encryption exclude each other";
        return -1;
    }
    // An empty --user is refused, while an empty --password is accepted as long as the option was
    // given.
    if (!have_user || !have_password || out.user.empty()) {
        if (error) *error = "--user and --password are required";
        return -1;
    }
    // Compared as text with what LOGIN7 carries, whatever the terminal's encoding.  Bytes that
    // are no text in the locale's code set are code page 1252, the converter's own (as scripts
    // that start tdslite in any locale pass them).
    const std::string codeset = EnvironmentCodeSet();
    // text points into out, so each conversion writes back to the stored option. The locale's code
    // set is tried first, and CP1252 only when the bytes are no text there; a lone byte 0xE9,
    // invalid in a UTF-8 locale, then passes as CP1252.
    for (auto [name, text] : {std::pair{"--user", &out.user}, {"--password", &out.password}}) {
        if (!LocaleTextToUtf8(*text, codeset.c_str(), *text) &&
            !LocaleTextToUtf8(*text, "CP1252", *text)) {
            if (error)
                *error = std::string(name) + " is not text in the locale's code set " + codeset;
            return -1;
        }
    }
    return 0;
}

}  // namespace tdslite
