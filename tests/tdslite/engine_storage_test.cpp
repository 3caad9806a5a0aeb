// The storage layer under the engine: prepared statements lent from its cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "engine/storage.h"

namespace {

using tdslite::detail::StatementLease;
using tdslite::detail::Storage;

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        storage_ = Storage::Open("", &error);
        ASSERT_NE(storage_, nullptr) << error;
        for (const char* sql :
             {"CREATE TABLE numbers(n INTEGER)", "INSERT INTO numbers VALUES (1), (2), (3)"}) {
            const StatementLease lease = storage_->Prepare(sql);
            ASSERT_TRUE(lease);
            ASSERT_EQ(sqlite3_step(lease.get()), SQLITE_DONE);
        }
    }
    // Steps a query to its end, collecting the first column.
    static std::vector<int> Rest(sqlite3_stmt* st) {
        std::vector<int> values;
        while (sqlite3_step(st) == SQLITE_ROW) values.push_back(sqlite3_column_int(st, 0));
        return values;
    }
    std::unique_ptr<Storage> storage_;
};

// A statement in use survives the cache being emptied under it: preparing more statements than
// the cache holds evicts everything, and the reader goes on where it was.
TEST_F(StorageTest, LeasedStatementOutlivesEviction) {
    const StatementLease reader = storage_->Prepare("SELECT n FROM numbers ORDER BY n");
    ASSERT_TRUE(reader);
    ASSERT_EQ(sqlite3_step(reader.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(reader.get(), 0), 1);
    for (std::size_t i = 0; i < Storage::kMaxCachedStatements + 10; ++i) {
        const StatementLease other = storage_->Prepare("SELECT " + std::to_string(i));
        ASSERT_TRUE(other);
        ASSERT_EQ(sqlite3_step(other.get()), SQLITE_ROW);
    }
    EXPECT_EQ(Rest(reader.get()), (std::vector<int>{2, 3}));
}

// The same SQL asked for twice while the first is in use gives two statements, so a nested use
// cannot reset the outer one; once a lease ends, its statement is reset for the next holder.
TEST_F(StorageTest, SameSqlInUseGetsAStatementOfItsOwn) {
    const std::string sql = "SELECT n FROM numbers ORDER BY n";
    sqlite3_stmt* first_statement = nullptr;
    {
        const StatementLease outer = storage_->Prepare(sql);
        ASSERT_EQ(sqlite3_step(outer.get()), SQLITE_ROW);
        {
            const StatementLease inner = storage_->Prepare(sql);
            ASSERT_TRUE(inner);
            EXPECT_NE(inner.get(), outer.get());
            EXPECT_EQ(Rest(inner.get()), (std::vector<int>{1, 2, 3}));
        }
        EXPECT_EQ(Rest(outer.get()), (std::vector<int>{2, 3}));
        first_statement = outer.get();
    }
    const StatementLease again = storage_->Prepare(sql);
    EXPECT_EQ(again.get(), first_statement);  // the cached one, ready from the start
    EXPECT_EQ(Rest(again.get()), (std::vector<int>{1, 2, 3}));
}

}  // namespace
