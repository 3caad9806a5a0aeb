// Encryption as SQL Server offers it: the PRELOGIN answer to every client setting, FreeTDS
// through unixODBC with encryption off, request and require and what each leaves in clear text on
// the wire, forced encryption, certificates a client must refuse, and handshakes that go wrong.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "packet_bytes.h"
#include "protocol/login.h"
#include "protocol/packet.h"
#include "server/odbc_config.h"
#include "server/options.h"
#include "server/session.h"
#include "server_harness.h"
#include "support/tdslite_process.h"

namespace {

using packettest::Bytes;
using packettest::Hex;
using servertest::FindOnPath;
using servertest::Header;
using servertest::RawClient;
using servertest::SpawnTdslite;
using tdslite::Session;
using testsupport::ProcessResult;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr const char* kUser = "zeit";
constexpr const char* kPassword = "geheim";

// A PRELOGIN payload with VERSION and, when given, ENCRYPTION.
Bytes Prelogin(std::optional<std::uint8_t> encryption) {
    if (!encryption) return Hex("00 00 06 00 06 ff 09 00 00 00 00 00");
    Bytes payload = Hex("00 00 0b 00 06 01 00 11 00 01 ff 09 00 00 00 00 00");
    payload.push_back(*encryption);
    return payload;
}

std::string AsString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The client's ENCRYPTION setting and the server's configuration decide the answer, how much of
// the session is encrypted, and whether the client is turned away.
TEST(EncryptionAnswer, PreloginAnsweredAsSqlServerAnswers) {
    const auto kNone = Session::Encryption::kNone;
    const auto kLogin = Session::Encryption::kLoginOnly;
    const auto kWhole = Session::Encryption::kWholeSession;
    const struct {
        const char* name;
        bool offered;
        bool forced;
        bool tls_first;
        std::optional<std::uint8_t> client;
        std::uint8_t answer;
        Session::Encryption encryption;
        bool closed;
    } cases[] = {
        {"no_certificate_off", false, false, false, 0x00, 0x02, kNone, false},
        {"no_certificate_on", false, false, false, 0x01, 0x02, kNone, false},
        {"off_encrypts_the_login", true, false, false, 0x00, 0x00, kLogin, false},
        {"on_encrypts_the_session", true, false, false, 0x01, 0x01, kWhole, false},
        {"required_by_the_client", true, false, false, 0x03, 0x01, kWhole, false},
        {"not_supported_stays_clear", true, false, false, 0x02, 0x02, kNone, false},
        {"no_option_stays_clear", true, false, false, std::nullopt, 0x02, kNone, false},
        {"forced_off_encrypts_the_session", true, true, false, 0x00, 0x03, kWhole, false},
        {"forced_on", true, true, false, 0x01, 0x01, kWhole, false},
        {"forced_not_supported_turned_away", true, true, false, 0x02, 0x03, kNone, true},
        {"forced_no_option_turned_away", true, true, false, std::nullopt, 0x03, kNone, true},
        {"tls_first_needs_no_more", true, true, true, 0x02, 0x01, kNone, false},
    };
    std::string error;
    const auto engine = tdslite::Engine::Open("", &error);
    ASSERT_NE(engine, nullptr) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tdslite::SessionSettings settings{kUser, kPassword};
        settings.encryption_offered = c.offered;
        settings.force_encryption = c.forced;
        Session session(*engine, settings, nullptr, 1);
        if (c.tls_first) session.set_tls_first();
        Bytes out;
        const Session::Outcome outcome =
            session.Handle({tdslite::protocol::kPrelogin, Prelogin(c.client)}, out);
        EXPECT_EQ(outcome, c.closed ? Session::Outcome::kClose : Session::Outcome::kContinue);
        ASSERT_GT(out.size(), tdslite::protocol::kHeaderSize);
        EXPECT_EQ(Bytes(out.begin() + tdslite::protocol::kHeaderSize, out.end()),
                  tdslite::protocol::PreloginAnswer(c.answer));
        EXPECT_EQ(session.encryption(), c.encryption);
        EXPECT_EQ(session.refused_unencrypted(), c.closed);
    }
}

// The encryption options: two flags without a value, a certificate only with its key.
TEST(EncryptionOptions, FlagsAndCertificateFiles) {
    tdslite::ServerOptions o;
    std::string error;
    const char* good[] = {
        "tdslite", "--force-encryption", "--user", "u",          "--password", "p", "--tls-cert",
        "c.pem",   "--tls-key",          "k.pem",  "--wire-log", "w.log"};
    ASSERT_EQ(tdslite::ParseOptions(std::size(good), good, o, &error), 0) << error;
    EXPECT_TRUE(o.force_encryption);
    EXPECT_FALSE(o.no_encryption);
    EXPECT_EQ(o.tls_certificate, "c.pem");
    EXPECT_EQ(o.tls_key, "k.pem");
    EXPECT_EQ(o.wire_log, "w.log");
    const std::vector<std::vector<const char*>> bad = {
        {"tdslite", "--user", "u", "--password", "p", "--tls-cert", "c.pem"},
        {"tdslite", "--user", "u", "--password", "p", "--tls-key", "k.pem"},
        {"tdslite", "--user", "u", "--password", "p", "--force-encryption", "--no-encryption"},
    };
    for (const auto& argv : bad) {
        EXPECT_EQ(tdslite::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, &error), -1);
        EXPECT_FALSE(error.empty());
    }
}

// A certificate or key tdslite cannot use stops it before it listens, saying why.
TEST(EncryptionOptions, UnusableCertificateStopsTheStart) {
    TempDir dir;
    WriteFileBytes(dir.File("cert.pem"), "no certificate\n");
    const ProcessResult r =
        RunProgram({testsupport::BuildPath("tdslite"), "--user", "u", "--password", "p",
                    "--tls-cert", dir.File("cert.pem"), "--tls-key", dir.File("cert.pem")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("tdslite: cannot read the certificate " + dir.File("cert.pem")))
        << r.err;
}

// A data source of its own for the server on `port`: a freetds.conf section holding `settings`
// (such as "encryption = require"), which the DSN V names.
std::map<std::string, std::string> DataSource(const TempDir& dir, int port,
                                              const std::string& settings) {
    WriteFileBytes(dir.File("odbcinst.ini"), "");
    WriteFileBytes(dir.File("odbc.ini"), "[V]\nDriver = " + tdslite::FindFreeTdsDriver() +
                                             "\nServername = v\nDatabase = zeit\n");
    WriteFileBytes(dir.File("freetds.conf"),
                   "[v]\n\thost = 127.0.0.1\n\tport = " + std::to_string(port) +
                       "\n\ttds version = 7.4\n" + settings + "\n");
    return {{"ODBCSYSINI", dir.path()},
            {"ODBCINI", dir.File("odbc.ini")},
            {"FREETDSCONF", dir.File("freetds.conf")}};
}

// One statement through isql and the data source; the output holds its rows or the reasons.
ProcessResult Isql(const std::map<std::string, std::string>& environment,
                   const std::string& statement) {
    return RunProgram({FindOnPath("isql"), "-b", "-v", "V", kUser, kPassword}, environment,
                      statement + "\n");
}

// What the newest connection sent over the wire.
std::string NewestConnection(const std::map<int, std::string>& wire) {
    return wire.empty() ? std::string() : wire.rbegin()->second;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FreeTdsEncryption : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindOnPath("isql").empty()) GTEST_SKIP() << "unixODBC's isql is not installed";
    }
};

// FreeTDS's `encryption` setting: off leaves everything in clear text, request (its default)
// encrypts the login only, require the whole session, with or without checking the certificate.
TEST_F(FreeTdsEncryption, EachSettingKeepsWhatItShouldOffTheWire) {
    testsupport::TdsliteOptions options;
    options.wire_log = true;
    const auto server = testsupport::TdsliteServer::Start(options);
    ASSERT_TRUE(server);
    const std::string ca = "ca file = " + server->dir() + "/tdslite.pem\n";
    const struct {
        const char* name;
        std::string settings;
        bool password_in_clear;
        bool statement_in_clear;
    } cases[] = {
        {"off", "encryption = off", true, true},
        {"default", "", false, true},
        {"request", "encryption = request", false, true},
        {"require", "encryption = require", false, false},
        {"require_certificate_checked",
         "encryption = require\n" + ca + "check certificate hostname = yes", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string marker = std::string("marke-") + c.name;
        const ProcessResult r =
            Isql(DataSource(dir, server->port(), c.settings), "SELECT '" + marker + "'");
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_TRUE(Contains(r.out, marker)) << r.out;
        const std::string wire = NewestConnection(server->WireBytes());
        EXPECT_EQ(Contains(wire, testsupport::WirePassword(kPassword)), c.password_in_clear);
        EXPECT_EQ(Contains(wire, testsupport::WireText(marker)), c.statement_in_clear);
    }
}

// Forced encryption turns a client that will not encrypt away, saying so, and encrypts the whole
// session of every other, FreeTDS's default included.
TEST_F(FreeTdsEncryption, ForcedEncryptionTurnsAwayOnlyClientsThatWillNotEncrypt) {
    TempDir logs;
    const auto server = SpawnTdslite({}, {"--force-encryption", "--wire-log", logs.File("wire")});
    ASSERT_NE(server, nullptr);

    TempDir off;
    const ProcessResult refused =
        Isql(DataSource(off, server->port, "encryption = off"), "SELECT 1");
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_TRUE(Contains(refused.out, "Adaptive Server connection failed")) << refused.out;
    EXPECT_EQ(server->Errors(),
              "tdslite: connection 1: the client does not support encryption, which is required\n");

    for (const char* settings : {"", "encryption = request", "encryption = require"}) {
        SCOPED_TRACE(settings);
        TempDir dir;
        const ProcessResult r =
            Isql(DataSource(dir, server->port, settings), "SELECT 'geheim-nicht'");
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_TRUE(Contains(r.out, "geheim-nicht")) << r.out;
        const std::string wire = NewestConnection(testsupport::ReadWireLog(logs.File("wire")));
        EXPECT_FALSE(Contains(wire, testsupport::WirePassword(kPassword)));
        EXPECT_FALSE(Contains(wire, testsupport::WireText("geheim-nicht")));
    }
}

// The client refuses a certificate it has no reason to trust, or one for another name; the
// server's own certificate, as tdslite.pem has it, is trusted.
TEST_F(FreeTdsEncryption, CertificatesTheClientMustRefuse) {
    const auto server = SpawnTdslite({}, {});
    const auto other = SpawnTdslite({}, {});
    ASSERT_TRUE(server && other);
    const std::string checked = "encryption = require\ncheck certificate hostname = yes\n";
    TempDir own;
    EXPECT_EQ(Isql(DataSource(own, server->port,
                              checked + "ca file = " + server->dir.File("tdslite.pem")),
                   "SELECT 1")
                  .exit_status,
              0);
    TempDir foreign;
    const ProcessResult refused = Isql(
        DataSource(foreign, server->port, checked + "ca file = " + other->dir.File("tdslite.pem")),
        "SELECT 1");
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_TRUE(Contains(refused.out, "Adaptive Server connection failed")) << refused.out;

    // A certificate of the operator's own (--tls-cert, --tls-key), made out to another name.
    const std::string openssl = FindOnPath("openssl");
    if (openssl.empty()) GTEST_SKIP() << "the openssl program is not installed";
    TempDir files;
    const ProcessResult made = RunProgram({openssl,
                                           "req",
                                           "-x509",
                                           "-newkey",
                                           "ec",
                                           "-pkeyopt",
                                           "ec_paramgen_curve:P-256",
                                           "-nodes",
                                           "-keyout",
                                           files.File("key.pem"),
                                           "-out",
                                           files.File("cert.pem"),
                                           "-days",
                                           "2",
                                           "-subj",
                                           "/CN=elsewhere.example",
                                           "-addext",
                                           "subjectAltName=DNS:elsewhere.example",
                                           "-addext",
                                           "basicConstraints=critical,CA:TRUE"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const auto named = SpawnTdslite(
        {}, {"--tls-cert", files.File("cert.pem"), "--tls-key", files.File("key.pem")});
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(ReadFileBytes(named->dir.File("tdslite.pem")), ReadFileBytes(files.File("cert.pem")));
    const std::string ca = "ca file = " + files.File("cert.pem") + "\n";
    TempDir by_name;
    EXPECT_NE(Isql(DataSource(by_name, named->port, checked + ca), "SELECT 1").exit_status, 0);
    TempDir unnamed;
    EXPECT_EQ(Isql(DataSource(unnamed, named->port,
                              "encryption = require\ncheck certificate hostname = no\n" + ca),
                   "SELECT 1")
                  .exit_status,
              0);
}

// A handshake that goes wrong ends its connection only, with one line on standard error; the
// server serves the next client.
TEST(TlsRobustness, BrokenHandshakesEndOnlyTheirConnection) {
    const auto server = SpawnTdslite({}, {});
    ASSERT_NE(server, nullptr);
    const std::string prelogin_on = AsString(Prelogin(0x01));
    const auto packet = [](std::uint8_t type, const std::string& payload) {
        return Header(type, 1, payload.size() + 8) + payload;
    };
    // Asks for encryption and reads the answer, which agrees to it.
    const auto agree = [&](RawClient& client) {
        client.Send(packet(0x12, prelogin_on));
        const std::string answer = client.Receive(10000);
        ASSERT_GT(answer.size(), 8u + 22u);
        EXPECT_EQ(answer[8 + 22], '\x01');  // ENCRYPTION, at 22 of the PRELOGIN answer
    };
    const struct {
        const char* name;
        bool agree_first;
        std::string bytes;  // sent next; none: the client closes
        std::string line;   // what standard error says, after "tdslite: connection N: "
    } cases[] = {
        {"garbage_instead_of_client_hello", true, packet(0x12, "no ClientHello at all"),
         "TLS handshake failed: "},
        {"closed_mid_handshake", true, "",
         "the client closed the connection during the TLS handshake"},
        {"request_instead_of_handshake", true, packet(0x01, "SELECT 1"),
         "TLS handshake expected, packet type 1 received"},
        {"record_over_the_packet_size", false, std::string("\x16\x03\x01\xff\xff", 5) + "abc",
         "TLS record of 65535 bytes exceeds the packet size"},
        {"tls_first_but_no_client_hello", false, std::string("\x16\x03\x01\x00\x04", 5) + "abcd",
         "TLS handshake failed: "},
    };
    int connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++connection;
        const std::string before = server->Errors();
        RawClient client(server->port);
        ASSERT_TRUE(client.connected());
        if (c.agree_first) agree(client);
        if (c.bytes.empty()) {
            client.Close();
        } else {
            client.Send(c.bytes);
            EXPECT_TRUE(client.ClosedByServer(10000));
        }
        const std::string prefix = "tdslite: connection " + std::to_string(connection) + ": ";
        ASSERT_TRUE(
            testsupport::WaitFor([&] { return server->Errors().size() > before.size(); }, 10000));
        const std::string line = server->Errors().substr(before.size());
        EXPECT_TRUE(line.starts_with(prefix + c.line)) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    }
    if (FindOnPath("isql").empty()) return;
    TempDir dir;
    const ProcessResult r =
        Isql(DataSource(dir, server->port, "encryption = require"), "SELECT 'weiter'");
    EXPECT_TRUE(Contains(r.out, "weiter")) << r.out;
}

}  // namespace
