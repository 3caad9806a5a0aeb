// The statement buffer: values substituted into fixed statement texts, without any value able to
// change the statement around it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "db/database.h"

namespace snp {
namespace {

// One case of substitution: the statement text with its placeholders, the values in the order they
// replace them, and the exact text the statement buffer must hold afterwards.
struct FormatCase {
    const char* name;
    std::string_view statement;
    std::initializer_list<std::string_view> values;
    std::string_view expected;
};

// The cases show the rules. A value between quotes has each quote doubled, so "O'Brien" becomes
// 'O''Brien' and "''" becomes four quotes inside the literal. A value outside quotes goes in as it
// stands. "%%" gives one "%", and a "%" before anything but "s" or "%" stays as written.
// Placeholder text inside a value is never expanded again.
TEST(FormatStatement, SubstitutesValuesInOrder) {
    const FormatCase cases[] = {
        {"quoted_values_in_order",
         "SELECT  MndSch  FROM ZENTRALE.Zkv112Mnd  WHERE MndLiz= '%s' AND   MndNum= '%s' ",
         {"00001", "00002"},
         "SELECT  MndSch  FROM ZENTRALE.Zkv112Mnd  WHERE MndLiz= '00001' AND   MndNum= '00002' "},
        {"schema_prefix_unquoted",
         "SELECT  COALESCE(FcdKsb, 0)  FROM %s.Zkv131Fcd  WHERE FcdNum = '%s' ",
         {"VORKANDEL", "10"},
         "SELECT  COALESCE(FcdKsb, 0)  FROM VORKANDEL.Zkv131Fcd  WHERE FcdNum = '10' "},
        {"quote_doubled_in_literal",
         "WHERE TsmNam = '%s'",
         {"O'Brien"},
         "WHERE TsmNam = 'O''Brien'"},
        {"value_of_only_quotes", "X '%s' Y", {"''"}, "X '''''' Y"},
        {"value_that_tries_to_close_the_literal",
         "WHERE AswNum = '%s' AND x = 1",
         {"1' OR '1'='1"},
         "WHERE AswNum = '1'' OR ''1''=''1' AND x = 1"},
        {"placeholder_text_in_value_not_expanded", "A '%s' B '%s'", {"%s", "z"}, "A '%s' B 'z'"},
        {"literal_with_blanks_before_placeholder",
         "COALESCE(ZlsKst, '   ') FROM Zentrale.Zkv401Zls  WHERE ZlsTrm= '%s' AND  ZlsLes= '%s' ",
         {"TERM1", "01"},
         "COALESCE(ZlsKst, '   ') FROM Zentrale.Zkv401Zls  WHERE ZlsTrm= 'TERM1' AND  ZlsLes= "
         "'01' "},
        {"doubled_quote_in_template_keeps_state",
         "SELECT 'it''s', %s.T WHERE a = '%s'",
         {"S1", "v'"},
         "SELECT 'it''s', S1.T WHERE a = 'v'''"},
        {"empty_values", "FROM %s.T WHERE a = '%s'", {"", ""}, "FROM .T WHERE a = ''"},
        {"percent_escape_and_lone_percent",
         "a LIKE '50%%' AND b = '%s' %d 100%",
         {"x"},
         "a LIKE '50%' AND b = 'x' %d 100%"},
        {"latin1_bytes_pass_through",
         "WHERE n = '%s'",
         {"M\xFC"
          "ller"},
         "WHERE n = 'M\xFC"
         "ller'"},
        {"identifier_characters", "FROM %s.T", {"Ab_9@#$"}, "FROM Ab_9@#$.T"},
        // Letters of code page 1252 make regular identifiers too: M\xFCNCHEN is how a client
        // schema "M\xFCnchen" arrives after upper-casing, which leaves bytes above 0x7F alone.
        {"code_page_letters_in_schema",
         "FROM %s.T",
         {"M\xFC"
          "NCHEN_\xC6\xD8\xDF\x8A\x9F\xB5"},
         "FROM M\xFC"
         "NCHEN_\xC6\xD8\xDF\x8A\x9F\xB5.T"},
        {"identifier_may_begin_with_underscore_at_or_hash",
         "FROM %s.T %s.U %s.V",
         {"_A", "@B", "#C"},
         "FROM _A.T @B.U #C.V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so no statement of an earlier case is left in the buffer to
        // be compared.
        DbState db;
        // ASSERT ends the whole test at the first case that does not format, so its text is never
        // compared against an expected statement.
        ASSERT_EQ(FormatStatement(db, c.statement, c.values), FormatResult::kFormatted);
        EXPECT_EQ(db.statement.text(), c.expected);
    }
}

// An unquoted value is a schema prefix: anything but a regular identifier is refused, as is a
// byte no driver can carry as a character of code page 1252, and the statement buffer keeps the
// statement it held.
struct RefusalCase {
    // One refused substitution: the result FormatStatement must give, and the value it reports
    // through its out-pointer. That value is "" when no single value is at fault, as when there
    // are more values than placeholders.
    const char* name;
    std::string_view statement;
    std::initializer_list<std::string_view> values;
    FormatResult result;
    std::string_view refused;
};

// Each refusal comes after a statement that formatted, and the buffer must still hold that
// statement afterwards. A refused value never leaves a half-written statement behind.
TEST(FormatStatement, RefusesWhatCouldChangeTheStatement) {
    const RefusalCase cases[] = {
        {"blank_in_schema", "FROM %s.Zkv131Fcd", {"A B"}, FormatResult::kNotAnIdentifier, "A B"},
        {"statement_in_schema",
         "FROM %s.Zkv131Fcd",
         {"X.T; DROP TABLE Y --"},
         FormatResult::kNotAnIdentifier,
         "X.T; DROP TABLE Y --"},
        {"quote_in_schema", "FROM %s.Zkv131Fcd", {"A'"}, FormatResult::kNotAnIdentifier, "A'"},
        {"dot_in_schema", "FROM %s.Zkv131Fcd", {"A.B"}, FormatResult::kNotAnIdentifier, "A.B"},
        {"bracket_in_schema", "FROM %s.T", {"A]"}, FormatResult::kNotAnIdentifier, "A]"},
        {"comment_in_schema", "FROM %s.T", {"A--"}, FormatResult::kNotAnIdentifier, "A--"},
        {"block_comment_in_schema", "FROM %s.T", {"A/*"}, FormatResult::kNotAnIdentifier, "A/*"},
        {"semicolon_in_schema", "FROM %s.T", {"A;"}, FormatResult::kNotAnIdentifier, "A;"},
        {"control_byte_in_schema", "FROM %s.T", {"A\tB"}, FormatResult::kNotAnIdentifier, "A\tB"},
        {"digit_first_in_schema", "FROM %s.T", {"1A"}, FormatResult::kNotAnIdentifier, "1A"},
        {"dollar_first_in_schema", "FROM %s.T", {"$A"}, FormatResult::kNotAnIdentifier, "$A"},
        {"multiplication_sign_in_schema",
         "FROM %s.T",
         {"A\xD7"},
         FormatResult::kNotAnIdentifier,
         "A\xD7"},
        {"non_breaking_space_in_schema",
         "FROM %s.T",
         {"A\xA0"},
         FormatResult::kNotAnIdentifier,
         "A\xA0"},
        {"undefined_byte_in_quoted_value",
         "WHERE a = '%s' AND b = '%s'",
         {"x", "1001\x81"},
         FormatResult::kUndefinedByte,
         "1001\x81"},
        {"zero_byte_in_quoted_value",
         "WHERE a = '%s'",
         {std::string_view("a\0b", 3)},
         FormatResult::kMalformed,
         std::string_view("a\0b", 3)},
        {"more_placeholders_than_values",
         "a = '%s' AND b = '%s'",
         {"x"},
         FormatResult::kMalformed,
         "x"},
        {"more_values_than_placeholders", "a = '%s'", {"x", "y"}, FormatResult::kMalformed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DbState db;
        // "SELECT 1" gives the buffer a known statement, so the check after the refusal can show
        // that the refusal left it untouched.
        ASSERT_EQ(FormatStatement(db, "SELECT 1", {}), FormatResult::kFormatted);
        std::string_view refused;
        // In "undefined_byte_in_quoted_value" the first value "x" passes and the second is
        // refused, so the reported value is the one at fault, not the first. With two placeholders
        // and only "x", the reported value is "x".
        EXPECT_EQ(FormatStatement(db, c.statement, c.values, &refused), c.result);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(db.statement.text(), "SELECT 1");
    }
}

// Every byte outside the five that code page 1252 leaves undefined passes a quoted value.
TEST(FormatStatement, OnlyTheFiveUndefinedBytesAreRefused) {
    // Byte 0 is left out: a zero byte in a value is refused as kMalformed, not as an undefined
    // byte, as the zero-byte case above shows.
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        // Exactly these five of the 255 bytes tested must report true. Any other byte from 0x01 to
        // 0xFF, 0x80 and 0x9F included, must report false.
        const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        EXPECT_EQ(IsUndefinedInCodePage(byte), undefined) << "byte " << b;
    }
}

TEST(SelectSchema, MakesTheNameCurrent) {
    DbState db;
    EXPECT_EQ(SelectSchema(db, "VORKANDEL"), 0);
    EXPECT_EQ(db.current_schema.view(), "VORKANDEL");
    // Checking the view after the shorter name shows that its length follows the new name. A
    // leftover tail such as "ABRKANDEL" would fail.
    EXPECT_EQ(SelectSchema(db, "AB"), 0);  // a shorter name leaves nothing of the longer one
    EXPECT_EQ(db.current_schema.view(), "AB");
    // An empty name is accepted with 0 and leaves no current schema at all.
    EXPECT_EQ(SelectSchema(db, ""), 0);
    EXPECT_TRUE(db.current_schema.empty());
}

}  // namespace
}  // namespace snp
