// The one-row query of the lookups and the output line, and the small texts statements share.
#include "db/query.h"

#include <cstdio>
#include <string>

#include "text/text.h"

namespace snp {

Field<9> DottedDate(std::string_view ddmmyy) {
    std::string dotted;
    dotted += Chars(ddmmyy, 0, 2);
    dotted += '.';
    dotted += Chars(ddmmyy, 2, 2);
    dotted += '.';
    dotted += Chars(ddmmyy, 4, 2);
    Field<9> date;
    date.assign(dotted);
    return date;
}

bool FormatStatementOrRefuse(DbState& db, std::string_view statement_template,
                             std::initializer_list<std::string_view> values) {
    std::string_view refused;
    const FormatResult result = FormatStatement(db, statement_template, values, &refused);
    if (result == FormatResult::kFormatted) return true;
    // The record reads like a server's answer, so that the failure report of the booking says
    // what was wrong; no statement went out.
    db.diag = DiagnosticRecord{};
    std::string message;
    switch (result) {
        case FormatResult::kNotAnIdentifier:
            db.diag.state.assign("42000");
            message = "Schemaname '";
            message += db.current_schema.view();
            message +=
                "' ist kein g\xFC"
                "ltiger Bezeichner; die Anweisung wurde nicht gesendet.";
            break;
        case FormatResult::kUndefinedByte: {
            // A value of the booking itself: its failure, like a value the server refuses.
            db.diag.state.assign("22018");
            char byte[8] = "?";
            for (const char c : refused) {
                if (IsUndefinedInCodePage(c)) {
                    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(c));
                    break;
                }
            }
            message = "Wert '";
            message += refused;
            message += "' enth\xE4lt das Byte ";
            message += byte;
            message += ", das Codepage 1252 nicht kennt; die Anweisung wurde nicht gesendet.";
            break;
        }
        case FormatResult::kMalformed:
        case FormatResult::kFormatted:
            db.diag.state.assign("42000");
            message = "Anweisung konnte nicht gebildet werden; sie wurde nicht gesendet.";
            break;
    }
    db.diag.message.assign(message);
    return false;
}

void BindColumns(SQLHSTMT stmt, std::initializer_list<ColumnBinding> columns) {
    SQLUSMALLINT number = 1;
    for (const ColumnBinding& column : columns) {
        *column.indicator = SQL_NULL_DATA;
        SQLBindCol(stmt, number++, column.c_type, column.buffer, column.buffer_length,
                   column.indicator);
    }
}

SQLRETURN FetchInProgress(DbState& db, SQLHSTMT stmt) {
    const StatementProgress progress(db, stmt);
    if (progress.refused()) return SQL_ERROR;
    return SQLFetch(stmt);
}

DbOutcome ReadToTheEnd(DbState& db, SQLHSTMT stmt) {
    // The values of the one fetch are in the caller's buffers; nothing more goes there.
    SQLFreeStmt(stmt, SQL_UNBIND);
    // A statement of this program has one result; the bound keeps a driver that answers
    // otherwise from holding the run here.
    for (int results = 0; results < 64; ++results) {
        const StatementProgress progress(db, stmt);
        if (progress.refused()) return StatementFailure(db, stmt, 0);
        const SQLRETURN rc = SQLMoreResults(stmt);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) continue;
        if (rc == SQL_ERROR) return StatementFailure(db, stmt, 0);
        break;
    }
    return kDoneOutcome;
}

DbOutcome RefusedStatement(DbState& db) {
    return ClassifyFailure({.state = db.diag.state.view(), .fresh_record = true}, -1);
}

DbOutcome QueryFirstRow(DbState& db, std::string_view statement_template,
                        std::initializer_list<std::string_view> values,
                        std::initializer_list<ColumnBinding> columns, QueryStage* stage) {
    if (stage != nullptr) *stage = QueryStage::NotExecuted;
    DbOutcome outcome;
    {
        StmtHandle stmt = AllocateStatement(db);
        if (!stmt) return AllocationFailure(db);  // nothing captured, nothing freed
        if (!FormatStatementOrRefuse(db, statement_template, values)) return RefusedStatement(db);
        if (outcome = Execute(db, stmt.get()); outcome.failed()) return outcome;
        if (stage != nullptr) *stage = QueryStage::Executed;

        BindColumns(stmt.get(), columns);
        db.fetch_status = FetchInProgress(db, stmt.get());
        if (db.fetch_status == SQL_ERROR) {
            outcome = StatementFailure(db, stmt.get(), -1);
        } else {
            outcome = ReadToTheEnd(db, stmt.get());
        }
    }  // freed here, before the fetch result is looked at; further rows go with the handle
    if (db.fetch_status == SQL_SUCCESS || db.fetch_status == SQL_SUCCESS_WITH_INFO) {
        db.fetch_status = 0;
    }
    // A failure on the way that stops the run wins, whatever the fetch brought; otherwise the
    // fetch's result decides.
    if (outcome.stops()) {
        outcome.code = db.fetch_status;
        return outcome;
    }
    switch (db.fetch_status) {
        case 0:
            return kDoneOutcome;
        case SQL_NO_DATA:
            return {.verdict = Verdict::kNoRow, .code = SQL_NO_DATA};
        default:
            return {.verdict = Verdict::kBookingFailed, .code = db.fetch_status};
    }
}

void FormatFunctionType(Field<6>& function_type) {
    TrimRight(function_type);
    const std::string_view trimmed = function_type.view();
    std::string padded(Field<6>::capacity - trimmed.size(), '0');
    padded += trimmed;
    function_type.assign(padded == "000-9" ? std::string_view("00000") : std::string_view(padded));
}

}  // namespace snp
