// Errors the server answers a statement with, as a running installation meets them: a deadlock
// victim (1205) or a lock request that timed out (1222) would meet the next booking as well, so
// the run stops with the remainder; an invalid object name (208) concerns the statement alone,
// and the booking is reported as before while the run goes on.  tdslite's --error-on puts the
// error on the statement chosen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conversion_run.h"

// The expected texts keep one message per line.
// clang-format off
namespace conversion {
namespace {

constexpr std::size_t kRecord = 29;

const std::string kStopReason =
    "Anweisung vom Server abgewiesen: Verklemmung oder Sperrzeit \xFC" "berschritten";
const std::string kDeadlock =
    "[FreeTDS][SQL Server]Transaction (Process ID ";
const std::string kLockTimeout = "[FreeTDS][SQL Server]Lock request time out period exceeded.";

std::string StopLine(std::size_t handled, std::size_t left, const std::string& output_path) {
    return conversion::StopLine(kStopReason, handled, left, output_path);
}

// A standard booking (statements 1-7), a canteen booking (8-10: badge, client, insert), a
// booking of a client whose tables are in VORKANDEL (11-17: the message type lookup is 13) and
// a variable booking (18-24).
std::string MixedUpload() {
    return Record("1001", "150626", "073012", 'A', "01") +
           Record("1001", "150626", "121500", 'K', "01", '1') +
           Record("1004", "150626", "080000", 'A', "01") +
           Record("1002", "160626", "081500", 'B', "01");
}

std::unique_ptr<TdsliteServer> ServerAnswering(int statement, int error) {
    testsupport::TdsliteOptions options;
    options.init_sql = testsupport::ReadFileBytes(testsupport::SourcePath("tests/fixtures/tables.sql"));
    options.init_script = testsupport::SourcePath("tests/fixtures/unattended_run.sql");
    if (statement > 0) options.error_on = {std::to_string(statement) + ":" + std::to_string(error)};
    return TdsliteServer::Start(options);
}

std::vector<std::string> CanteenRows(const TdsliteServer& server) {
    return server.Query(
        "SELECT KanDtm, KanUhr, KanAwn, KanDat FROM WERK1.Zkv321Kan ORDER BY KanDtm, KanUhr");
}

// Deadlock victim and lock time-out, at a lookup and at the canteen insert: the legacy failure
// report of the statement, then the stop with the booking in progress as the first record of the
// remainder; converting the remainder completes the run exactly.
TEST(ServerErrors, DeadlockAndLockTimeOutStopTheRunWithTheRemainder) {
    const std::string upload = MixedUpload();
    const std::unique_ptr<TdsliteServer> healthy = ServerAnswering(0, 0);
    ASSERT_TRUE(healthy) << "tdslite did not start";
    const Conversion clean = Convert(*healthy, "TERM01", upload);
    ASSERT_EQ(clean.exit_status, 0) << clean.console;
    const std::vector<std::string> clean_rows = CanteenRows(*healthy);
    ASSERT_EQ(clean_rows.size(), 1u);
    healthy->Query("DELETE FROM WERK1.Zkv321Kan");

    const struct {
        const char* name;
        int statement;
        int error;
        std::size_t handled;
        std::string report;  // the failure report just before the stop line
    } cases[] = {
        {"deadlock_at_the_canteen_insert", 10, 1205, 1,
         "Kantinendaten konnten nicht eingepflegt werden.\n"
         "SQL-CODE: 1205, SQL-Message: " + kDeadlock},
        {"lock_time_out_at_the_canteen_insert", 10, 1222, 1,
         "Kantinendaten konnten nicht eingepflegt werden.\n"
         "SQL-CODE: 1222, SQL-Message: " + kLockTimeout + "\n"},
        {"deadlock_at_the_message_type_lookup", 13, 1205, 2,
         "- Meldungsart /-typ konnten nicht gelesen werden.\n"
         " SQL-CODE: 1205, SQL-MESSAGE: " + kDeadlock},
        {"lock_time_out_at_the_reader_lookup", 14, 1222, 2,
         "- Kostenstelle konnte dem Leser 01 des Terminals TERM01 nicht entnommen werden. "
         "SQL-CODE: 1222, SQL-MESSAGE: " + kLockTimeout + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TdsliteServer> server = ServerAnswering(c.statement, c.error);
        ASSERT_TRUE(server) << "tdslite did not start";
        const Conversion first = Convert(*server, "TERM01", upload);
        EXPECT_EQ(first.exit_status, 75) << first.console;
        ASSERT_TRUE(first.remainder_exists);
        EXPECT_EQ(first.remainder, upload.substr(c.handled * kRecord));
        EXPECT_NE(first.console.find(c.report), std::string::npos) << first.console;
        EXPECT_TRUE(first.console.ends_with(
            StopLine(c.handled, 4 - c.handled, first.output_path) + "...fertig."))
            << first.console;
        std::vector<std::string> rows = CanteenRows(*server);  // on a connection of its own

        const Conversion rest = Convert(*healthy, "TERM01", first.remainder);
        EXPECT_EQ(rest.exit_status, 0) << rest.console;
        EXPECT_FALSE(rest.remainder_exists);
        EXPECT_EQ(first.output + rest.output, clean.output);
        for (const std::string& row : CanteenRows(*healthy)) rows.push_back(row);
        EXPECT_EQ(rows, clean_rows);
        healthy->Query("DELETE FROM WERK1.Zkv321Kan");
    }
}

// An invalid object name is that statement's failure: the booking is reported as the legacy
// program reported it (no line, no canteen row), and the run goes on to the end.
TEST(ServerErrors, InvalidObjectNameFailsTheBookingAndTheRunGoesOn) {
    const std::string upload = MixedUpload();
    const std::unique_ptr<TdsliteServer> healthy = ServerAnswering(0, 0);
    ASSERT_TRUE(healthy) << "tdslite did not start";
    const Conversion clean = Convert(*healthy, "TERM01", upload);
    ASSERT_EQ(clean.exit_status, 0) << clean.console;
    const std::vector<std::string> clean_lines = Lines(clean.output);
    ASSERT_EQ(clean_lines.size(), 3u);

    {
        SCOPED_TRACE("canteen_insert");
        const std::unique_ptr<TdsliteServer> server = ServerAnswering(10, 208);
        ASSERT_TRUE(server) << "tdslite did not start";
        const Conversion run = Convert(*server, "TERM01", upload);
        EXPECT_EQ(run.exit_status, 0) << run.console;
        EXPECT_FALSE(run.remainder_exists);
        EXPECT_EQ(run.output, clean.output);
        EXPECT_NE(run.console.find(
                      "Kantinendaten konnten nicht eingepflegt werden.\n"
                      "SQL-CODE: 208, SQL-Message: [FreeTDS][SQL Server]Invalid object name "
                      "'WERK1.Zkv321Kan'.\n"),
                  std::string::npos)
            << run.console;
        EXPECT_EQ(CanteenRows(*server), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("message_type_lookup");
        const std::unique_ptr<TdsliteServer> server = ServerAnswering(13, 208);
        ASSERT_TRUE(server) << "tdslite did not start";
        const Conversion run = Convert(*server, "TERM01", upload);
        EXPECT_EQ(run.exit_status, 0) << run.console;
        EXPECT_FALSE(run.remainder_exists);
        EXPECT_EQ(Lines(run.output), (std::vector<std::string>{clean_lines[0], clean_lines[2]}));
        EXPECT_NE(run.console.find(
                      "- Meldungsart /-typ konnten nicht gelesen werden.\n"
                      " SQL-CODE: 208, SQL-MESSAGE: [FreeTDS][SQL Server]Invalid object name "
                      "'ZENTRALE.O2108Tta'.\n"),
                  std::string::npos)
            << run.console;
        EXPECT_EQ(CanteenRows(*server).size(), 1u);
    }
}

}  // namespace
}  // namespace conversion
// clang-format on
