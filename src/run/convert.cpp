// The conversion of one booking: badge to person, client to schema, terminal and message type to
// booking function, reader and person to cost centres, then the decision matrix and the output
// line, or the canteen insert for a canteen booking.  Every step reports on the console, so that
// the log of a run shows what became of each booking.
#include <cstdint>
#include <cstdio>
#include <string>

#include "run/run.h"
#include "text/text.h"

namespace snp {

void MapMessageType(Field<3>& message_type) {
    const std::string_view type = message_type.view();
    if (type.size() == 1 && type[0] >= 'A' && type[0] <= 'G') {
        const char code[3] = {'1', static_cast<char>('0' + (type[0] - 'A')), '\0'};
        message_type.assign(code);
    }
}

namespace {

constexpr std::int32_t kFixed = 1;
constexpr std::int32_t kVariable = 2;

}  // namespace

void DecideCostCentre(const BookingContext& booking, Field<31>& cost_centre) {
    cost_centre.assign(" ");
    if (booking.PersonnelRelation == kFixed) {
        cost_centre.assign(booking.PersonnelCostCentre.view());
    } else if (booking.PersonnelRelation == kVariable) {
        switch (booking.MessageTypeRelation) {
            case kFixed:
                cost_centre.assign(booking.ReaderCostCentre.view());
                break;
            case kVariable:
                cost_centre.assign(!booking.ReaderCostCentre.empty()
                                       ? booking.ReaderCostCentre.view()
                                       : booking.PersonnelCostCentre.view());
                break;
            default:
                cost_centre.assign(booking.PersonnelCostCentre.view());
                break;
        }
    }
}

void BuildCanteenRecord(const BookingRecord& booking, sqlZkv321Kan& record) {
    record = sqlZkv321Kan{};
    const std::string_view date = booking.BookingDate.view();
    record.KanPor.assign("01");
    record.KanFcd.assign("_K");
    // The century is always 20.
    std::string stamp = "20";
    stamp += Chars(date, 4, 2);
    stamp += Chars(date, 2, 2);
    stamp += Chars(date, 0, 2);
    record.KanDtm.assign(stamp);
    record.KanUhr.assign(Chars(booking.BookingTime.view(), 0, 4));
    record.KanMsk.assign("K01");
    record.KanAwn.assign(Chars(booking.BadgeNumber.view(), 0, 8));  // trailing blanks included
    record.KanDat.assign(booking.BookingFlag == "1" ? "0001" : "0000");
}

StopCause StopCauseOf(DbStopCause cause) {
    switch (cause) {
        case DbStopCause::kDeadlock:
        case DbStopCause::kLockTimeout:
            return StopCause::kServerRefused;
        case DbStopCause::kCancelled:
            return StopCause::kSignal;
        case DbStopCause::kConnectionLost:
        case DbStopCause::kTimeLimit:
        case DbStopCause::kNone:
            return StopCause::kConnection;
    }
    return StopCause::kConnection;
}

namespace {

// What a step of a booking leads to.
enum class Step {
    kGoOn,  // the next step follows
    kDone,  // the booking is handled: converted, inserted, or reported as its own failure
    kStop,  // the run stops here (run.stop says why); the booking is not handled
};

// The run stops for an outcome that says so.
Step Stop(RunContext& run, const DbOutcome& outcome) {
    run.stop = StopCauseOf(outcome.cause);
    return Step::kStop;
}

// The badge query could not be run.  The server refusing this booking's own values (a date that
// is no calendar date, a byte the connection's code page cannot carry) is the booking's failure;
// any other failure stops the run, since every booking needs the badge table.
Step BadgeQueryFailed(RunContext& run, const BookingRecord& booking, const DbOutcome& outcome) {
    std::FILE* const console = run.console;
    const DiagnosticRecord& diag = run.db.diag;
    if (outcome.verdict == Verdict::kBookingFailed && outcome.values_refused) {
        std::fprintf(console,
                     "- Buchung kann wegen ihrer Werte nicht \xFC"
                     "bernommen werden. (Asw: %s, dat: %s, uhr: %s) SQL-CODE: %d, "
                     "SQL-MESSAGE: %s\n",
                     booking.BadgeNumber.data(), booking.BookingDate.data(),
                     booking.BookingTime.data(), outcome.code, diag.message.data());
        return Step::kDone;
    }
    std::fprintf(console, "- Open auf Datei Zkv301Asw fehlgeschlagen. \n");
    std::fprintf(console, " SQLSTATE: %s, SQL-CODE: %d, SQL-MESSAGE: %s\n", diag.state.data(),
                 outcome.code, diag.message.data());
    if (outcome.stops()) return Stop(run, outcome);
    run.stop = StopCause::kBadgeTable;
    return Step::kStop;
}

// Badge to personnel number, licence and client.
Step ResolveBadge(RunContext& run, const BookingRecord& booking) {
    DbState& db = run.db;
    BookingContext& ctx = run.booking;

    ctx.PersonnelNumber.clear();
    if (const DbOutcome opened =
            OpenAswCursor(db, booking.BadgeNumber.view(), booking.BookingDate.view());
        opened.failed()) {
        return BadgeQueryFailed(run, booking, opened);
    }
    const DbOutcome fetched = FetchAswCursor(db, ctx.PersonnelNumber, ctx.Licence, ctx.Client);
    CloseAswCursor(db);
    if (fetched.stops()) return Stop(run, fetched);
    if (fetched.code != 0) {
        std::fprintf(run.console,
                     "- Der Ausweisnummer (%s) konnte keine Personalnummer, Lizenz, Mandant "
                     "entnommen werden.\n",
                     booking.BadgeNumber.data());
        std::fprintf(run.console, "AswCursor Fetch: SQLCode: %ld\n",
                     static_cast<long>(fetched.code));
        return Step::kDone;
    }
    // A personnel number with an inner blank ends there; one that begins with a blank stays whole.
    if (const std::size_t blank = ctx.PersonnelNumber.view().find(' ');
        blank != std::string_view::npos && blank != 0) {
        ctx.PersonnelNumber.bytes[blank] = '\0';
    }
    return Step::kGoOn;
}

// Client to schema, which becomes the current schema.  A missing schema leaves the name empty,
// and the empty name becomes the current schema like any other.
Step SelectClientSchema(RunContext& run) {
    DbState& db = run.db;
    OutputRecord& out = run.output;
    out = OutputRecord{};
    const DbOutcome read =
        ReadClientSchema(db, out.SchemaName, run.booking.Licence.view(), run.booking.Client.view());
    if (read.code != 0) {
        std::fprintf(run.console,
                     "- Schemaname konnte der Mandantentabelle nicht entnommen werden:\n"
                     "  Liz: %s, Mnd: %s, Kon: %i\n",
                     run.booking.Licence.data(), run.booking.Client.data(), 0);
    }
    if (read.stops()) return Stop(run, read);
    UpperCase(out.SchemaName);
    if (out.SchemaName == "DBO") out.SchemaName.assign("VORKANDEL");
    if (out.SchemaName.view() != db.current_schema.view()) SelectSchema(db, out.SchemaName.view());
    return Step::kGoOn;
}

// A canteen booking is inserted and never gives a line.
Step InsertCanteen(RunContext& run, const BookingRecord& booking) {
    BuildCanteenRecord(booking, run.canteen);
    const DbOutcome inserted = InsertCanteenBooking(run.db, run.canteen);
    if (inserted.code != 0) {
        std::fprintf(run.console, "Kantinendaten konnten nicht eingepflegt werden.\n");
        std::fprintf(run.console, "SQL-CODE: %d, SQL-Message: %s\n", inserted.code,
                     run.db.diag.message.data());
    }
    if (!inserted.stops()) return Step::kDone;
    // The insert was sent, and its answer was lost with the connection, ran out of time or was
    // cancelled: the server may have applied it, and the remainder holds it once more.  A
    // deadlock victim or a lock time-out was rolled back by the server.
    const bool in_doubt =
        !run.db.statement_not_sent &&
        (inserted.cause == DbStopCause::kConnectionLost ||
         inserted.cause == DbStopCause::kTimeLimit || inserted.cause == DbStopCause::kCancelled);
    if (in_doubt) {
        std::fprintf(run.console,
                     "- Kantinenbuchung ist vielleicht schon eingetragen (Asw: %s, dat: %s, uhr: "
                     "%s); die Restdatei enth\xE4lt sie noch einmal.\n",
                     booking.BadgeNumber.data(), booking.BookingDate.data(),
                     booking.BookingTime.data());
    }
    return Stop(run, inserted);
}

// Terminal and message type to booking function; no row leaves both blank.
Step ReadBookingFunction(RunContext& run, const BookingRecord& booking) {
    OutputRecord& out = run.output;
    const DbOutcome read = ReadMessageType(run.db, run.console, out.BchFkt, out.BchFcd,
                                           run.TerminalName.view(), booking.MessageType.view());
    if (read.code != 0 && read.code != SQL_NO_DATA) {
        std::fprintf(run.console, "- Meldungsart /-typ konnten nicht gelesen werden.\n");
        std::fprintf(run.console, " SQL-CODE: %d, SQL-MESSAGE: %s\n", read.code,
                     run.db.diag.message.data());
        return read.stops() ? Stop(run, read) : Step::kDone;
    }
    return read.stops() ? Stop(run, read) : Step::kGoOn;
}

// Reader to cost centre, with its log line.  No cost centre leaves the reader's blank.
DbOutcome ReadReaderCostCentre(RunContext& run, const BookingRecord& booking) {
    BookingContext& ctx = run.booking;
    ctx.ReaderCostCentre.fill_text(30, ' ');
    const DbOutcome read = ReadReaderCostCentre(run.db, ctx.ReaderCostCentre,
                                                run.TerminalName.view(), booking.ReaderId.view());
    if (read.code != 0) {
        std::fprintf(run.console,
                     "- Kostenstelle konnte dem Leser %s des Terminals %s nicht entnommen werden. "
                     "SQL-CODE: %d, SQL-MESSAGE: %s\n",
                     booking.ReaderId.data(), run.TerminalName.data(), read.code,
                     run.db.diag.message.data());
        return read;
    }
    std::fprintf(run.console,
                 "- Leserkostenstelle %s f\xFC"
                 "r Leser %s am Terminal %s eingelesen. "
                 "(Asw: %s, dat: %s, uhr: %s)\n",
                 ctx.ReaderCostCentre.data(), booking.ReaderId.data(), run.TerminalName.data(),
                 booking.BadgeNumber.data(), booking.BookingDate.data(),
                 booking.BookingTime.data());
    return read;
}

// The person's cost-centre relation and cost centre on the booking date, with its log line.  No
// assignment leaves relation 0 and an empty cost centre.
DbOutcome ReadPersonnelCostCentre(RunContext& run, const BookingRecord& booking) {
    BookingContext& ctx = run.booking;
    ctx.PersonnelRelation = 0;
    ctx.PersonnelCostCentre.clear();
    const DbOutcome read =
        ReadPersonnelAssignment(run.db, ctx.PersonnelRelation, ctx.PersonnelCostCentre,
                                ctx.PersonnelNumber.view(), booking.BookingDate.view());
    if (read.code != 0) {
        std::fprintf(run.console,
                     "- G\xFC"
                     "ltige Personalzuordnung konnte nicht eingelesen werden. Pnr: %s, "
                     "Datum: %s, SQL-CODE: %d, SQL-MSG: %s\n",
                     ctx.PersonnelNumber.data(), booking.BookingDate.data(), read.code,
                     run.db.diag.message.data());
    } else {
        std::fprintf(run.console,
                     "- Personalzuordnung eingelesen. Pnr: %s, Dat: %s, Kst-Beziehung: %d, "
                     "Kst: %s\n",
                     ctx.PersonnelNumber.data(), booking.BookingDate.data(),
                     static_cast<int>(ctx.PersonnelRelation), ctx.PersonnelCostCentre.data());
    }
    return read;
}

// The function code's cost-centre relation, with its log line.  The lookup trims the function
// code in place; the log lines and the output line see the shortened code.  No row leaves 0.
DbOutcome ReadFunctionRelation(RunContext& run) {
    BookingContext& ctx = run.booking;
    OutputRecord& out = run.output;
    ctx.MessageTypeRelation = 0;
    const DbOutcome read = ReadCostCentreRelation(run.db, ctx.MessageTypeRelation, out.BchFcd);
    if (read.code != 0) {
        std::fprintf(run.console,
                     "- Kostenstellenbeziehung der Meldungsart %s konnte nicht eingelesen "
                     "werden.\n",
                     out.BchFcd.data());
    } else {
        std::fprintf(run.console, "- Eingelesene Kostenstellenbeziehung von %s lautet %d.\n",
                     out.BchFcd.data(), static_cast<int>(ctx.MessageTypeRelation));
    }
    return read;
}

// Reader and person to cost centres, and the decision matrix.  A reader without cost centre
// leaves the line's cost centre blank and skips the rest; the other two lookups failing leave
// their relation 0.
Step ChooseCostCentre(RunContext& run, const BookingRecord& booking) {
    run.output.CostCentre.fill_text(30, ' ');
    const DbOutcome reader = ReadReaderCostCentre(run, booking);
    if (reader.stops()) return Stop(run, reader);
    if (reader.code != 0) return Step::kGoOn;
    if (const DbOutcome person = ReadPersonnelCostCentre(run, booking); person.stops()) {
        return Stop(run, person);
    }
    if (const DbOutcome relation = ReadFunctionRelation(run); relation.stops()) {
        return Stop(run, relation);
    }

    const BookingContext& ctx = run.booking;
    std::fprintf(run.console, "- Entscheidungsmatrix: Pnr: %d, Mld: %d (1=fix, 2=variabel)\n",
                 static_cast<int>(ctx.PersonnelRelation),
                 static_cast<int>(ctx.MessageTypeRelation));
    DecideCostCentre(ctx, run.output.CostCentre);
    return Step::kGoOn;
}

}  // namespace

bool ConvertBooking(RunContext& run, BookingRecord& booking) {
    // A blank message type drops the booking without a message.
    if (booking.MessageType == " ") return true;

    Step step = ResolveBadge(run, booking);
    if (step != Step::kGoOn) return step == Step::kDone;
    MapMessageType(booking.MessageType);
    step = SelectClientSchema(run);
    if (step != Step::kGoOn) return step == Step::kDone;
    if (booking.MessageType == "K") return InsertCanteen(run, booking) == Step::kDone;
    step = ReadBookingFunction(run, booking);
    if (step != Step::kGoOn) return step == Step::kDone;
    step = ChooseCostCentre(run, booking);
    if (step != Step::kGoOn) return step == Step::kDone;

    if (run.booking.PersonnelNumber.empty()) return true;  // no person, no line
    return WriteOutputLine(run, booking);
}

}  // namespace snp
