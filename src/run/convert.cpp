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

namespace {

/// Message types "A" to "G" become the codes "10" to "16" in place; every other one stays.
void MapMessageType(Field<3>& message_type) {
    const std::string_view type = message_type.view();
    if (type.size() == 1 && type[0] >= 'A' && type[0] <= 'G') {
        const char code[3] = {'1', static_cast<char>('0' + (type[0] - 'A')), '\0'};
        message_type.assign(code);
    }
}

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

namespace {

// What a step of a booking leads to.
enum class Step {
    kGoOn,  // the next step follows
    kDone,  // the booking is handled: converted, inserted, or reported as its own failure
    kStop,  // the run stops here (run.stop says why); the booking is not handled
};

// After a database operation: kStop when it showed that the connection can serve no further
// statement, so that every following booking would fail too; otherwise `otherwise`.
Step UnlessConnectionLost(RunContext& run, Step otherwise) {
    if (!run.db.connection_lost) return otherwise;
    run.stop = StopCause::kConnection;
    return Step::kStop;
}

// Badge to personnel number, licence and client.
Step ResolveBadge(RunContext& run, const BookingRecord& booking) {
    std::FILE* const console = run.console;
    DbState& db = run.db;
    BookingContext& ctx = run.booking;

    ctx.PersonnelNumber.clear();
    const std::uint64_t failures = db.statement_failures;
    if (const int rc = OpenAswCursor(db, booking.BadgeNumber.view(), booking.BookingDate.view());
        rc != 0) {
        // The server refused this booking's own values (a date that is no calendar date, a byte
        // the connection's code page cannot carry): the booking's failure, not the run's.
        if (!db.connection_lost && db.statement_failures != failures && IsDataError(db.diag)) {
            std::fprintf(console,
                         "- Buchung kann wegen ihrer Werte nicht \xFC"
                         "bernommen werden. (Asw: %s, dat: %s, uhr: %s) SQL-CODE: %d, "
                         "SQL-MESSAGE: %s\n",
                         booking.BadgeNumber.data(), booking.BookingDate.data(),
                         booking.BookingTime.data(), rc, db.diag.message.data());
            return Step::kDone;
        }
        std::fprintf(console, "- Open auf Datei Zkv301Asw fehlgeschlagen. \n");
        std::fprintf(console, " SQLSTATE: %s, SQL-CODE: %d, SQL-MESSAGE: %s\n",
                     db.diag.state.data(), rc, db.diag.message.data());
        run.stop = db.connection_lost ? StopCause::kConnection : StopCause::kBadgeTable;
        return Step::kStop;
    }
    if (const int rc = FetchAswCursor(db, ctx.PersonnelNumber, ctx.Licence, ctx.Client); rc != 0) {
        CloseAswCursor(db);
        if (UnlessConnectionLost(run, Step::kDone) == Step::kStop) return Step::kStop;
        std::fprintf(console,
                     "- Der Ausweisnummer (%s) konnte keine Personalnummer, Lizenz, Mandant "
                     "entnommen werden.\n",
                     booking.BadgeNumber.data());
        std::fprintf(console, "AswCursor Fetch: SQLCode: %ld\n", static_cast<long>(rc));
        return Step::kDone;
    }
    // A personnel number with an inner blank ends there; one that begins with a blank stays whole.
    if (const std::size_t blank = ctx.PersonnelNumber.view().find(' ');
        blank != std::string_view::npos && blank != 0) {
        ctx.PersonnelNumber.bytes[blank] = '\0';
    }
    CloseAswCursor(db);
    return UnlessConnectionLost(run, Step::kGoOn);
}

// Client to schema, which becomes the current schema.  A missing schema leaves the name empty,
// and the empty name becomes the current schema like any other.
Step SelectClientSchema(RunContext& run) {
    DbState& db = run.db;
    OutputRecord& out = run.output;
    out = OutputRecord{};
    if (ReadClientSchema(db, out.SchemaName, run.booking.Licence.view(),
                         run.booking.Client.view()) != 0) {
        std::fprintf(run.console,
                     "- Schemaname konnte der Mandantentabelle nicht entnommen werden:\n"
                     "  Liz: %s, Mnd: %s, Kon: %i\n",
                     run.booking.Licence.data(), run.booking.Client.data(), 0);
        if (UnlessConnectionLost(run, Step::kGoOn) == Step::kStop) return Step::kStop;
    }
    UpperCase(out.SchemaName);
    if (out.SchemaName == "DBO") out.SchemaName.assign("VORKANDEL");
    if (out.SchemaName.view() != db.current_schema.view()) SelectSchema(db, out.SchemaName.view());
    return Step::kGoOn;
}

// A canteen booking is inserted and never gives a line.
Step InsertCanteen(RunContext& run, const BookingRecord& booking) {
    BuildCanteenRecord(booking, run.canteen);
    if (const int rc = InsertCanteenBooking(run.db, run.canteen); rc != 0) {
        std::fprintf(run.console, "Kantinendaten konnten nicht eingepflegt werden.\n");
        std::fprintf(run.console, "SQL-CODE: %d, SQL-Message: %s\n", rc,
                     run.db.diag.message.data());
        return UnlessConnectionLost(run, Step::kDone);
    }
    return Step::kDone;
}

// Terminal and message type to booking function; no row leaves both blank.
Step ReadBookingFunction(RunContext& run, const BookingRecord& booking) {
    OutputRecord& out = run.output;
    const int rc = ReadMessageType(run.db, run.console, out.BchFkt, out.BchFcd,
                                   run.TerminalName.view(), booking.MessageType.view());
    if (rc != 0 && rc != SQL_NO_DATA) {
        std::fprintf(run.console, "- Meldungsart /-typ konnten nicht gelesen werden.\n");
        std::fprintf(run.console, " SQL-CODE: %d, SQL-MESSAGE: %s\n", rc,
                     run.db.diag.message.data());
        return UnlessConnectionLost(run, Step::kDone);
    }
    return UnlessConnectionLost(run, Step::kGoOn);
}

// Reader and person to cost centres, and the decision matrix.  A reader without cost centre
// leaves the line's cost centre blank and skips the rest.
Step ChooseCostCentre(RunContext& run, const BookingRecord& booking) {
    std::FILE* const console = run.console;
    DbState& db = run.db;
    BookingContext& ctx = run.booking;
    OutputRecord& out = run.output;

    ctx.ReaderCostCentre.fill_text(30, ' ');
    out.CostCentre.fill_text(30, ' ');
    if (const int rc = ReadReaderCostCentre(db, ctx.ReaderCostCentre, run.TerminalName.view(),
                                            booking.ReaderId.view());
        rc != 0) {
        std::fprintf(console,
                     "- Kostenstelle konnte dem Leser %s des Terminals %s nicht entnommen werden. "
                     "SQL-CODE: %d, SQL-MESSAGE: %s\n",
                     booking.ReaderId.data(), run.TerminalName.data(), rc, db.diag.message.data());
        return UnlessConnectionLost(run, Step::kGoOn);
    }
    std::fprintf(console,
                 "- Leserkostenstelle %s f\xFC"
                 "r Leser %s am Terminal %s eingelesen. "
                 "(Asw: %s, dat: %s, uhr: %s)\n",
                 ctx.ReaderCostCentre.data(), booking.ReaderId.data(), run.TerminalName.data(),
                 booking.BadgeNumber.data(), booking.BookingDate.data(),
                 booking.BookingTime.data());

    ctx.PersonnelRelation = 0;
    ctx.PersonnelCostCentre.clear();
    if (const int rc =
            ReadPersonnelAssignment(db, ctx.PersonnelRelation, ctx.PersonnelCostCentre,
                                    ctx.PersonnelNumber.view(), booking.BookingDate.view());
        rc != 0) {
        std::fprintf(console,
                     "- G\xFC"
                     "ltige Personalzuordnung konnte nicht eingelesen werden. Pnr: %s, "
                     "Datum: %s, SQL-CODE: %d, SQL-MSG: %s\n",
                     ctx.PersonnelNumber.data(), booking.BookingDate.data(), rc,
                     db.diag.message.data());
    } else {
        std::fprintf(console,
                     "- Personalzuordnung eingelesen. Pnr: %s, Dat: %s, Kst-Beziehung: %d, "
                     "Kst: %s\n",
                     ctx.PersonnelNumber.data(), booking.BookingDate.data(),
                     static_cast<int>(ctx.PersonnelRelation), ctx.PersonnelCostCentre.data());
    }
    if (UnlessConnectionLost(run, Step::kGoOn) == Step::kStop) return Step::kStop;

    // The lookup trims the function code in place; the lines below and the output line see the
    // shortened code.
    ctx.MessageTypeRelation = 0;
    if (ReadCostCentreRelation(db, ctx.MessageTypeRelation, out.BchFcd) != 0) {
        std::fprintf(console,
                     "- Kostenstellenbeziehung der Meldungsart %s konnte nicht eingelesen "
                     "werden.\n",
                     out.BchFcd.data());
    } else {
        std::fprintf(console, "- Eingelesene Kostenstellenbeziehung von %s lautet %d.\n",
                     out.BchFcd.data(), static_cast<int>(ctx.MessageTypeRelation));
    }
    if (UnlessConnectionLost(run, Step::kGoOn) == Step::kStop) return Step::kStop;

    std::fprintf(console, "- Entscheidungsmatrix: Pnr: %d, Mld: %d (1=fix, 2=variabel)\n",
                 static_cast<int>(ctx.PersonnelRelation),
                 static_cast<int>(ctx.MessageTypeRelation));
    DecideCostCentre(ctx, out.CostCentre);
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
