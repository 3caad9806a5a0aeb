// The converter through a DSN that requires encryption, where the encryption cannot be had: a
// certificate the client does not trust, a server that will not encrypt.  The run ends as every
// failed connection does, with status 255 and the driver's reason.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/config_files.h"
#include "support/tdslite_process.h"

namespace {

using testsupport::BuildPath;
using testsupport::ConfigFile;
using testsupport::ProcessResult;
using testsupport::RunProgram;
using testsupport::TdsliteOptions;
using testsupport::TdsliteServer;
using testsupport::TempDir;

// What the converter prints of such a failure: every diagnostic record FreeTDS gives, the cause
// in the second ("Adaptive Server connection failed", 01000 / 20002).
const std::string kFailed =
    "- Verbindung zur Datenbank fehlgeschlagen, Fehler : -1\n"
    " SQLSTATE: 08001, SQL-CODE: 0, SQL-MESSAGE: [unixODBC][FreeTDS][SQL Server]Unable to connect "
    "to data source\n"
    " SQLSTATE: 01000, SQL-CODE: 20002, SQL-MESSAGE: [unixODBC][FreeTDS][SQL Server]Adaptive "
    "Server connection failed\n";

// Runs the converter with an empty upload against `server`, with `environment` over its ODBC
// variables.
ProcessResult Convert(const TdsliteServer& server, const TempDir& dir,
                      const std::map<std::string, std::string>& environment = {}) {
    testsupport::WriteFileBytes(
        dir.File("zeit.ini"),
        ConfigFile(server.dsn(), "ZENTRALE.", server.options().user, server.options().password));
    testsupport::WriteFileBytes(dir.File("upload.snp"), "");
    std::map<std::string, std::string> env = server.OdbcEnvironment();
    for (const auto& [name, value] : environment) env[name] = value;
    return RunProgram({BuildPath("snp72k2zeiimp"), dir.File("zeit.ini"), "TERM01",
                       dir.File("upload.snp"), dir.File("zeiimp.txt")},
                      env);
}

TdsliteOptions Encrypted() {
    TdsliteOptions options;
    options.encrypted = true;
    return options;
}

TEST(EncryptedConnection, TrustedCertificateConnects) {
    const auto server = TdsliteServer::Start(Encrypted());
    ASSERT_TRUE(server);
    TempDir dir;
    const ProcessResult r = Convert(*server, dir);
    EXPECT_EQ(r.exit_status, 0) << r.out;
}

// The CA file names another server's certificate: the client refuses this one.
TEST(EncryptedConnection, UntrustedCertificateEndsTheRunWithTheReason) {
    const auto server = TdsliteServer::Start(Encrypted());
    const auto other = TdsliteServer::Start();
    ASSERT_TRUE(server && other);
    TempDir dir;
    std::string freetds = testsupport::ReadFileBytes(server->dir() + "/freetds.conf");
    const std::string ca = "ca file = " + server->dir() + "/tdslite.pem";
    const std::size_t at = freetds.find(ca);
    ASSERT_NE(at, std::string::npos) << freetds;
    freetds.replace(at, ca.size(), "ca file = " + other->dir() + "/tdslite.pem");
    testsupport::WriteFileBytes(dir.File("freetds.conf"), freetds);

    const ProcessResult r = Convert(*server, dir, {{"FREETDSCONF", dir.File("freetds.conf")}});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kFailed);
}

// The server answers that it does not support encryption; the client requires it.
TEST(EncryptedConnection, ServerThatWillNotEncryptEndsTheRunWithTheReason) {
    TdsliteOptions options = Encrypted();
    options.no_encryption = true;
    const auto server = TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    TempDir dir;
    const ProcessResult r = Convert(*server, dir);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kFailed);
}

}  // namespace
