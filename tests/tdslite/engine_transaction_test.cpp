// Transactions of the engine: BEGIN/COMMIT/ROLLBACK/SAVE TRANSACTION, @@TRANCOUNT, implicit
// transactions, XACT_ABORT, the transaction manager's requests, and what one connection's open
// transaction means for another.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine_harness.h"

namespace {

using enginetest::ShowMessage;
using enginetest::ShowRow;
using tdslite::SessionState;
using tdslite::StatementResult;
using tdslite::TransactionEvent;
using tdslite::TransactionRequest;
using Strings = std::vector<std::string>;

class TransactionTest : public enginetest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Exec("CREATE TABLE t (id int NOT NULL PRIMARY KEY, v varchar(10) NULL)");
    }
    void TearDown() override {
        engine_->EndSession(a_);
        engine_->EndSession(b_);
    }

    // Everything a batch answered, in the order a client is told: per statement the transaction
    // that began, the messages, the rows, the transaction that ended.
    Strings Trace(SessionState& s, std::string_view batch) {
        Strings out;
        for (const StatementResult& r : engine_->Execute(batch, s)) {
            for (const auto& e : r.transaction_events)
                if (e.kind == TransactionEvent::Kind::Began) out.push_back("began");
            for (const auto& m : r.messages) out.push_back(ShowMessage(m));
            for (const auto& row : r.rows) out.push_back(ShowRow(row));
            for (const auto& e : r.transaction_events) {
                if (e.kind != TransactionEvent::Kind::Began)
                    out.push_back(e.kind == TransactionEvent::Kind::Committed ? "committed"
                                                                              : "rolled back");
            }
        }
        return out;
    }
    std::string TranCount(SessionState& s) { return Trace(s, "SELECT @@TRANCOUNT").at(0); }
    // The ids of t as a connection of its own sees them.
    Strings Ids() {
        Strings ids;
        for (const auto& r : engine_->ExecuteBatch("SELECT id FROM t ORDER BY id"))
            for (const auto& row : r.rows) ids.push_back(ShowRow(row));
        return ids;
    }

    SessionState a_;
    SessionState b_;
};

const std::string kDuplicate =
    "2627 14 1: Violation of PRIMARY KEY constraint 'PK__t__";  // then a generated suffix

TEST_F(TransactionTest, StatementsOfOneConnection) {
    struct Case {
        const char* name;
        std::string batch;
        Strings trace;
        Strings ids_after;  // seen by another connection once this one has ended
        std::string trancount_after;
    } cases[] = {
        {"commit_keeps",
         "BEGIN TRAN; INSERT INTO t VALUES (1, 'a'); SELECT @@TRANCOUNT; COMMIT",
         {"began", "1", "committed"},
         {"1"},
         "0"},
        {"rollback_undoes",
         "BEGIN TRANSACTION; INSERT INTO t VALUES (1, 'a'); ROLLBACK TRANSACTION",
         {"began", "rolled back"},
         {},
         "0"},
        {"nested_commit_counts_down",
         "BEGIN TRAN; BEGIN TRAN; SELECT @@TRANCOUNT; INSERT INTO t VALUES (1, 'a');"
         " COMMIT; SELECT @@TRANCOUNT",
         {"began", "2", "1"},
         {},  // still open when the connection ends: rolled back
         "1"},
        {"rollback_ends_every_level",
         "BEGIN TRAN; BEGIN TRAN; INSERT INTO t VALUES (1, 'a'); ROLLBACK; SELECT @@TRANCOUNT",
         {"began", "rolled back", "0"},
         {},
         "0"},
        {"commit_without_begin",
         "COMMIT",
         {"3902 16 1: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
         {},
         "0"},
        {"rollback_without_begin_and_batch_goes_on",
         "ROLLBACK WORK; SELECT 'next'",
         {"3903 16 1: The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
          "'next'"},
         {},
         "0"},
        {"rollback_unknown_name",
         "BEGIN TRAN outer_t; ROLLBACK TRAN other; SELECT @@TRANCOUNT; ROLLBACK TRAN outer_t",
         {"began",
          "6401 16 1: Cannot roll back other. No transaction or savepoint of that name was found.",
          "1", "rolled back"},
         {},
         "0"},
        {"savepoint_undoes_the_part_after_it",
         "BEGIN TRAN; INSERT INTO t VALUES (1, 'a'); SAVE TRAN s; INSERT INTO t VALUES (2, 'b');"
         " ROLLBACK TRAN s; SELECT @@TRANCOUNT; COMMIT",
         {"began", "1", "committed"},
         {"1"},
         "0"},
        {"create_table_rolled_back_is_gone",
         "BEGIN TRAN; CREATE TABLE extra (a int); INSERT INTO extra VALUES (1); ROLLBACK;"
         " SELECT a FROM extra",
         {"began", "rolled back", "208 16 1: Invalid object name 'extra'."},
         {},
         "0"},
        {"dropped_table_rolled_back_returns_with_its_rows",
         "INSERT INTO t VALUES (7, 'x'); BEGIN TRAN; DROP TABLE t; ROLLBACK; SELECT v FROM t",
         {"began", "rolled back", "'x'"},
         {"7"},
         "0"},
        {"if_else_and_blocks",
         "IF @@TRANCOUNT > 0 SELECT 'in' ELSE BEGIN SELECT 'out'; SELECT 'again' END;"
         " IF @@TRANCOUNT > 0 COMMIT BEGIN TRANSACTION; IF @@TRANCOUNT > 0 ROLLBACK",
         {"'out'", "'again'", "began", "rolled back"},
         {},
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM t");
        SessionState s;
        EXPECT_EQ(Trace(s, c.batch), c.trace);
        EXPECT_EQ(TranCount(s), c.trancount_after);
        engine_->EndSession(s);  // rolls back what is still open
        EXPECT_EQ(Ids(), c.ids_after);
    }
}

TEST_F(TransactionTest, ErrorsInsideATransaction) {
    // A duplicate key undoes its own statement only; the transaction and the batch go on.
    Strings trace = Trace(a_,
                          "BEGIN TRAN; INSERT INTO t VALUES (1, 'a');"
                          " INSERT INTO t VALUES (2, 'b'), (1, 'c'); INSERT INTO t VALUES (3, 'd');"
                          " COMMIT");
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0], "began");
    EXPECT_EQ(trace[1].substr(0, kDuplicate.size()), kDuplicate);
    EXPECT_EQ(trace[2], "3621 0 0: The statement has been terminated.");
    EXPECT_EQ(trace[3], "committed");
    EXPECT_EQ(Ids(), (Strings{"1", "3"}));

    // Under XACT_ABORT ON the same error rolls the transaction back and ends the batch.
    Exec("DELETE FROM t");
    trace = Trace(b_,
                  "SET XACT_ABORT ON; BEGIN TRAN; INSERT INTO t VALUES (1, 'a');"
                  " INSERT INTO t VALUES (1, 'b'); INSERT INTO t VALUES (3, 'd')");
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[1].substr(0, kDuplicate.size()), kDuplicate);
    EXPECT_EQ(trace.back(), "rolled back");
    EXPECT_EQ(Ids(), Strings{});
    // A compile error ends the batch but not the transaction.
    EXPECT_EQ(Trace(a_, "BEGIN TRAN; INSERT INTO t VALUES (5, 'e'); SELECT x FROM nope; COMMIT"),
              (Strings{"began", "208 16 1: Invalid object name 'nope'."}));
    EXPECT_EQ(TranCount(a_), "1");
    EXPECT_EQ(Trace(a_, "COMMIT"), Strings{"committed"});
    EXPECT_EQ(Ids(), Strings{"5"});
}

TEST_F(TransactionTest, ImplicitTransactionsStartWithTheFirstStatementOnATable) {
    EXPECT_EQ(Trace(a_, "SET IMPLICIT_TRANSACTIONS ON; SELECT @@TRANCOUNT"), Strings{"0"});
    EXPECT_EQ(Trace(a_, "SELECT id FROM t; SELECT @@TRANCOUNT"), (Strings{"began", "1"}));
    EXPECT_EQ(Trace(a_, "INSERT INTO t VALUES (1, 'a'); COMMIT; SELECT @@TRANCOUNT"),
              (Strings{"committed", "0"}));
    // BEGIN TRANSACTION with none open opens two levels.
    EXPECT_EQ(Trace(a_, "BEGIN TRAN; SELECT @@TRANCOUNT"), (Strings{"began", "2"}));
    EXPECT_EQ(Trace(a_, "ROLLBACK; SET IMPLICIT_TRANSACTIONS OFF"), Strings{"rolled back"});
    EXPECT_EQ(Trace(a_, "INSERT INTO t VALUES (2, 'b'); SELECT @@TRANCOUNT"), Strings{"0"});
    EXPECT_EQ(Ids(), (Strings{"1", "2"}));
}

TEST_F(TransactionTest, NoCountMarksTheStatementsRunUnderIt) {
    const auto results = engine_->Execute(
        "INSERT INTO t VALUES (1, 'a'); SET NOCOUNT ON; INSERT INTO t VALUES (2, 'b');"
        " SELECT id FROM t; SET NOCOUNT OFF; SELECT id FROM t",
        a_);
    std::vector<bool> nocount;
    for (const auto& r : results) nocount.push_back(r.nocount);
    EXPECT_EQ(nocount, (std::vector<bool>{false, true, true, true, false, false}));
    // The engine still knows the counts; only their reporting is off.
    EXPECT_TRUE(results[3].count_valid);
    EXPECT_EQ(results[3].row_count, 2);
}

TEST_F(TransactionTest, UncommittedWritesAreNotSeenByOtherConnections) {
    Trace(a_, "BEGIN TRAN; INSERT INTO t VALUES (1, 'a')");
    // B waits for A's transaction; with no wait allowed it is refused at once, statement by
    // statement, and what needs no table still runs.
    EXPECT_EQ(Trace(b_, "SET LOCK_TIMEOUT 0; SELECT id FROM t; SELECT 'free'"),
              (Strings{"1222 16 51: Lock request time out period exceeded.", "'free'"}));
    // A sees its own write.
    EXPECT_EQ(Trace(a_, "SELECT id FROM t"), Strings{"1"});
    EXPECT_EQ(Trace(a_, "COMMIT"), Strings{"committed"});
    EXPECT_EQ(Trace(b_, "SELECT id FROM t"), Strings{"1"});

    // A transaction that has only read holds nothing.
    Trace(a_, "BEGIN TRAN; SELECT id FROM t");
    EXPECT_EQ(Trace(b_, "INSERT INTO t VALUES (2, 'b'); SELECT COUNT(*) FROM t"), Strings{"2"});
    EXPECT_EQ(Trace(a_, "SELECT COUNT(*) FROM t; ROLLBACK"), (Strings{"2", "rolled back"}));

    // A connection that ends with its transaction open rolls it back and lets others go on.
    Trace(a_, "BEGIN TRAN; INSERT INTO t VALUES (3, 'c')");
    engine_->EndSession(a_);
    EXPECT_EQ(Trace(b_, "SELECT COUNT(*) FROM t"), Strings{"2"});
}

TEST_F(TransactionTest, AWaitingConnectionGoesOnWhenTheTransactionEnds) {
    Trace(a_, "BEGIN TRAN; INSERT INTO t VALUES (1, 'a')");
    std::atomic<bool> waiting{false};
    b_.lock_timeout_ms = 60000;
    b_.interrupted = [&waiting] {
        waiting = true;
        return false;
    };
    auto reader = std::async(std::launch::async, [this] { return Trace(b_, "SELECT id FROM t"); });
    for (int i = 0; i < 600 && !waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting) << "the second connection never waited";
    EXPECT_EQ(Trace(a_, "COMMIT"), Strings{"committed"});
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), Strings{"1"});

    // A wait the client abandons stops the batch where it is.
    Trace(a_, "BEGIN TRAN; INSERT INTO t VALUES (2, 'b')");
    b_.interrupted = [] { return true; };
    bool interrupted = false;
    const auto results = engine_->Execute("SELECT 'before'; SELECT id FROM t", b_, &interrupted);
    EXPECT_TRUE(interrupted);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ShowRow(results[0].rows.at(0)), "'before'");
}

TEST_F(TransactionTest, TransactionManagerRequests) {
    auto events = [](const StatementResult& r) {
        std::vector<std::pair<TransactionEvent::Kind, std::uint64_t>> out;
        for (const auto& e : r.transaction_events) out.emplace_back(e.kind, e.descriptor);
        return out;
    };
    using Kind = TransactionEvent::Kind;
    const StatementResult begun =
        engine_->Transact({TransactionRequest::Kind::Begin, "", false}, a_);
    ASSERT_EQ(begun.transaction_events.size(), 1u);
    const std::uint64_t first = begun.transaction_events[0].descriptor;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(a_.transaction, first);
    Trace(a_, "INSERT INTO t VALUES (1, 'a')");
    // Commit and begin anew, as an ODBC driver does on SQLEndTran without autocommit.
    const StatementResult next =
        engine_->Transact({TransactionRequest::Kind::Commit, "", true}, a_);
    ASSERT_EQ(next.transaction_events.size(), 2u);
    const std::uint64_t second = next.transaction_events[1].descriptor;
    EXPECT_EQ(events(next),
              (decltype(events(next)){{Kind::Committed, first}, {Kind::Began, second}}));
    EXPECT_NE(second, first);
    EXPECT_EQ(Ids(), Strings{"1"});
    // A savepoint, and a rollback to it, by name.
    Trace(a_, "INSERT INTO t VALUES (2, 'b')");
    EXPECT_FALSE(engine_->Transact({TransactionRequest::Kind::Save, "sp", false}, a_).failed);
    Trace(a_, "INSERT INTO t VALUES (3, 'c')");
    const StatementResult partial =
        engine_->Transact({TransactionRequest::Kind::Rollback, "sp", false}, a_);
    EXPECT_FALSE(partial.failed);
    EXPECT_TRUE(partial.transaction_events.empty());
    const StatementResult ended =
        engine_->Transact({TransactionRequest::Kind::Rollback, "", false}, a_);
    EXPECT_EQ(events(ended), (decltype(events(ended)){{Kind::RolledBack, second}}));
    EXPECT_EQ(Ids(), Strings{"1"});
    // Ending what is not there: the T-SQL statement's error, and no new transaction.
    const StatementResult none =
        engine_->Transact({TransactionRequest::Kind::Commit, "", true}, a_);
    EXPECT_TRUE(none.failed);
    ASSERT_FALSE(none.messages.empty());
    EXPECT_EQ(none.messages[0].number, 3902);
    EXPECT_EQ(a_.trancount, 0);
}

}  // namespace
