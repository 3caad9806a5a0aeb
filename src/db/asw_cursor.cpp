// The badge cursor: badge number and booking date to personnel number, licence and client.
//
// Unlike the lookups, the cursor keeps its statement handle open between OpenAswCursor and
// CloseAswCursor.  The badge query runs as a plain forward-only, read-only statement: a server
// cursor with scroll locks would cost three more round trips per booking and lock badge rows
// that nobody reads through the lock.
#include <sql.h>
#include <sqlext.h>

#include "db/database.h"
#include "db/query.h"
#include "text/text.h"

namespace snp {

namespace {

// The validity bounds are compared as whole dates, yyyymmdd (style 112), so that a badge row
// valid since one century still applies to bookings of the next.
constexpr std::string_view kAswCursorSql =
    "SELECT  AswPnr, AswLiz, AswMnd  FROM ZENTRALE.Zkv301Asw  WHERE AswNum = '%s'  AND  "
    "( convert(varchar(8), AswGvo, 112) <=   convert( varchar(8),convert(datetime, '%s', 4), 112)"
    "     and  ( convert(varchar(8), AswGbi, 112) >=    "
    "convert(varchar(8),convert(datetime, '%s', 4), 112)     or  AswGbi is Null ))";

/// A fetched column as the caller gets it: empty when NULL, trailing blanks removed.
template <std::size_t N>
void HandOut(Field<N>& column, SQLLEN indicator, Field<N>& destination) {
    if (indicator == SQL_NULL_DATA) column.clear();
    TrimRight(column);
    destination.assign(column.view());
}

}  // namespace

DbOutcome OpenAswCursor(DbState& db, std::string_view badge_number, std::string_view booking_date) {
    Field<14> badge;  // the caller's badge number is never changed
    badge.assign(badge_number);
    TrimRight(badge);
    const Field<9> date = DottedDate(booking_date);

    db.asw_cursor.reset();  // a cursor still open is freed, never leaked
    StmtHandle stmt = AllocateStatement(db);
    if (!stmt) return AllocationFailure(db);
    if (!FormatStatementOrRefuse(db, kAswCursorSql, {badge.view(), date.view(), date.view()})) {
        return RefusedStatement(db);
    }
    if (const DbOutcome executed = Execute(db, stmt.get()); executed.failed()) {
        return executed;  // handle freed
    }
    db.asw_cursor = std::move(stmt);
    return kDoneOutcome;
}

DbOutcome FetchAswCursor(DbState& db, Field<9>& personnel_number, Field<6>& licence,
                         Field<6>& client) {
    db.fetch_status = -1;
    if (!db.asw_cursor) return {.verdict = Verdict::kBookingFailed, .code = -1};

    // Each column has an indicator of its own: a NULL must come out as the empty text, never as
    // what an earlier booking left in a buffer.
    Field<9> pnr;
    Field<6> liz;
    Field<6> mnd;
    SQLLEN indicators[3] = {};
    SQLHSTMT stmt = db.asw_cursor.get();
    BindColumns(stmt, {TextColumn(pnr, indicators[0]), TextColumn(liz, indicators[1]),
                       TextColumn(mnd, indicators[2])});
    const SQLRETURN rc = FetchInProgress(db, stmt);
    DbOutcome outcome;
    if (rc == SQL_ERROR) {
        outcome = StatementFailure(db, stmt, -1);
        // The bindings name locals; nothing fetches on this handle without binding again.
        SQLFreeStmt(stmt, SQL_UNBIND);
        return outcome;
    }
    // Only the first row counts; the rest of the answer is read now, so that closing the cursor
    // leaves the driver nothing to cancel.  The bindings go with it.
    outcome = ReadToTheEnd(db, stmt);

    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        db.fetch_status = 0;
        HandOut(pnr, indicators[0], personnel_number);
        HandOut(liz, indicators[1], licence);
        HandOut(mnd, indicators[2], client);
        return outcome;  // kDone, or kStop with code 0 when reading on lost the connection
    }
    if (rc == SQL_NO_DATA) {
        db.fetch_status = SQL_NO_DATA;
        outcome.code = SQL_NO_DATA;
        return outcome.stops() ? outcome
                               : DbOutcome{.verdict = Verdict::kNoRow, .code = SQL_NO_DATA};
    }
    outcome.code = -1;
    return outcome.stops() ? outcome : DbOutcome{.verdict = Verdict::kBookingFailed, .code = -1};
}

int CloseAswCursor(DbState& db) {
    db.asw_cursor.reset();
    return 0;
}

}  // namespace snp
