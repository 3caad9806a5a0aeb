// tdslite's command line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tdslite {

struct ServerOptions {
    int port = 0;                           // 0: the system picks a free port
    std::string database;                   // SQLite file; "" keeps the tables in memory
    std::vector<std::string> init_scripts;  // run in order before listening
    std::string user;
    std::string password;
    std::string statement_log;    // "" for none
    int latency_ms = 0;           // delay before every answer
    int drop_after = 0;           // close a connection on its n-th statement; 0 never
    int stall_after = 0;          // stop answering a connection at its n-th statement; 0 never
    std::string request_log;      // "" for none
    std::string odbc_config_dir;  // "" for none
    std::string database_name = "zeit";  // the database logins may name besides master
    int half_open_timeout_s = 60;        // seconds to finish a login or request once begun; 0 never
    int unfinished_limit_mib = 64;       // bytes of unfinished requests of all connections; 0 none
    int lock_timeout_ms = -1;            // wait for another connection's transaction; -1 no limit
    std::map<int, std::int32_t> error_on;  // a connection's N-th request -> error answering it
    std::string tls_certificate;    // PEM files of the certificate and key; "" for a self-signed
    std::string tls_key;            // certificate made at start
    bool force_encryption = false;  // turn away clients that will not encrypt
    bool no_encryption = false;     // answer every client "encryption not supported"
    std::string wire_log;           // "" for none: every byte received, in hexadecimal
};

/// Text of the command line in the code set `codeset` (as nl_langinfo(CODESET) names it) to
/// UTF-8.  An ASCII code set (the C locale) takes the bytes as UTF-8.  False for bytes that are
/// not text in that code set.
bool LocaleTextToUtf8(std::string_view text, const char* codeset, std::string& out);

/// The usage text printed for --help and after a bad option.
const char* UsageText();

/// Parses argv[1..argc-1].  Returns 0 on success, 1 for --help (the caller prints the usage and
/// exits successfully), and -1, with *error set, for an unknown option, a missing or malformed
/// value, or a missing --user or --password.  --user and --password are read in the code set of
/// the environment's locale (LC_ALL, LC_CTYPE, LANG), or in code page 1252 where they are not
/// text in it, and kept in UTF-8.
int ParseOptions(int argc, const char* const* argv, ServerOptions& out, std::string* error);

}  // namespace tdslite
