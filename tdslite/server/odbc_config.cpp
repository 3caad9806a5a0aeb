/*
 * Writes a private unixODBC and FreeTDS configuration into one folder. WriteOdbcConfig checks the
 * DSN, takes the driver path given or asks FindFreeTdsDriver for one, creates the folder, builds
 * the texts of odbcinst.ini, odbc.ini and freetds.conf, and hands each to WriteFile. WriteFile
 * replaces a file through a temporary beside it and a rename. Each step reports failure through
 * the optional error string, and the steps after it are skipped.
 */
#include "server/odbc_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tdslite {
namespace {

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
    // Written beside the target and renamed, so a reader never sees half a file.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The write and the close are both checked, because buffered bytes may fail to reach the file
    // only at fclose; renaming then would install a short file.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        // Any failure after the open leaves no temporary behind, and the target keeps its former
        // content because the rename never happened.
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string FindFreeTdsDriver() {
    namespace fs = std::filesystem;
    // Filesystem errors land in ec instead of throwing, so an unreadable folder only counts as not
    // holding the driver.
    std::error_code ec;
    // Debian and Ubuntu keep ODBC drivers in the multiarch folder; others in the library folder.
    for (const fs::path& dir :
         {fs::path("/usr/lib/x86_64-linux-gnu/odbc"), fs::path("/usr/lib/aarch64-linux-gnu/odbc"),
          fs::path("/usr/lib/odbc"), fs::path("/usr/lib64"), fs::path("/usr/lib"),
          fs::path("/usr/local/lib"), fs::path("/usr/local/lib/odbc")}) {
        const fs::path candidate = dir / "libtdsodbc.so";
        // The first folder in this order that holds the file wins, so the multiarch folders come
        // before the generic ones.
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    // Any other multiarch folder.
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        // Each entry of /usr/lib is tried as a multiarch folder; an entry that is a plain file
        // yields a path that does not exist. If /usr/lib cannot be listed, ec is set and the loop
        // runs zero times.
        const fs::path candidate = entry.path() / "odbc" / "libtdsodbc.so";
        if (fs::exists(candidate, ec)) return candidate.string();
    }
    return {};
}

bool WriteOdbcConfig(const std::string& dir, const OdbcConfig& config, std::string* error) {
    // Checked before anything touches the disk: a 24-character name fails here with nothing
    // written.
    if (config.dsn.empty() || config.dsn.size() > 23) {
        if (error) *error = "DSN must have 1 to 23 characters: '" + config.dsn + "'";
        return false;
    }
    // A driver path that is given is used as it stands, without checking that it exists; only an
    // empty one starts the search.
    const std::string driver = config.driver.empty() ? FindFreeTdsDriver() : config.driver;
    if (driver.empty()) {
        if (error) *error = "FreeTDS ODBC driver libtdsodbc.so not found";
        return false;
    }
    std::error_code ec;
    // A folder that already exists is no error, so a rerun into the same folder just replaces the
    // files.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error) *error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    const std::string odbcinst =
        "[FreeTDS]\n"
        "Description = FreeTDS ODBC driver\n"
        "Driver = " +
        driver + "\n";
    // The plain DSN names the host and port directly, and names the driver by the [FreeTDS]
    // section of odbcinst.ini, so the two texts must agree on that name.
    const std::string odbc = "[" + config.dsn +
                             "]\n"
                             "Description = tdslite on " +
                             config.server + ":" + std::to_string(config.port) +
                             "\n"
                             "Driver = FreeTDS\n"
                             "Server = " +
                             config.server +
                             "\n"
                             "Port = " +
                             std::to_string(config.port) +
                             "\n"
                             "TDS_Version = 7.4\n"
                             "ClientCharset = CP1252\n"
                             "Database = " +
                             config.database + "\n";
    // The encrypted DSN names a freetds.conf section, which alone can hold the CA file.
    const std::string encrypted_odbc = std::string("\n[") + kEncryptedDsn +
                                       "]\n"
                                       "Description = tdslite on " +
                                       config.server + ":" + std::to_string(config.port) +
                                       ", encrypted\n"
                                       "Driver = FreeTDS\n"
                                       "Servername = " +
                                       kEncryptedServerSection +
                                       "\n"
                                       "TDS_Version = 7.4\n"
                                       "ClientCharset = CP1252\n"
                                       "Database = " +
                                       config.database + "\n";
    // The ca file path is built from dir, so it names the same file that the certificate is
    // written to below.
    const std::string freetds = std::string(
                                    "[global]\n"
                                    "\ttds version = 7.4\n"
                                    "\tclient charset = CP1252\n"
                                    "\n[") +
                                kEncryptedServerSection +
                                "]\n"
                                "\thost = " +
                                config.server + "\n\tport = " + std::to_string(config.port) +
                                "\n"
                                "\ttds version = 7.4\n"
                                "\tclient charset = CP1252\n"
                                "\tencryption = require\n"
                                "\tca file = " +
                                dir + "/tdslite.pem\n" + "\tcheck certificate hostname = yes\n";
    // The writes run in order and && stops at the first failure, leaving *error from that write;
    // files written before it stay replaced. The certificate comes first and is skipped when
    // empty. odbc.ini gets both DSN sections, and the encrypted one is led by a blank line.
    return (config.certificate_pem.empty() ||
            WriteFile(dir + "/tdslite.pem", config.certificate_pem, error)) &&
           WriteFile(dir + "/odbcinst.ini", odbcinst, error) &&
           WriteFile(dir + "/odbc.ini", odbc + encrypted_odbc, error) &&
           WriteFile(dir + "/freetds.conf", freetds, error);
}

}  // namespace tdslite
