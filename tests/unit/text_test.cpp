// The string helpers, at the edges the configuration reader and the lookups rely on.
#include "text/text.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "text/field.h"

namespace snp {
namespace {

TEST(TrimRight, RemovesOnlyBlankTabAndLineFeed) {
    const struct {
        const char* name;
        std::string_view in, out;
    } cases[] = {
        {"blank_tab_lf_go", "ab \t\n", "ab"},
        {"cr_stays", "ab\r\n", "ab\r"},
        {"vertical_tab_and_form_feed_stay", "ab\v\f", "ab\v\f"},
        {"only_white", " \t\n ", ""},
        {"empty", "", ""},
        {"leading_kept", "  ab", "  ab"},
        {"inner_kept", "a b  ", "a b"},
        {"high_bytes_are_text", "M\xFC\xA0 ", "M\xFC\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field<16> f;
        f.assign(c.in);
        EXPECT_EQ(TrimRight(f).view(), c.out);
    }
}

TEST(TrimRight, BufferWithoutTerminatorStaysInside) {
    std::array<char, 6> buffer = {'a', 'b', ' ', ' ', ' ', ' '};
    TrimRight(buffer);
    EXPECT_EQ(TextOf(buffer), "ab");
    std::array<char, 3> full = {'a', 'b', 'c'};
    TrimRight(full);  // nothing to trim, and no room for a terminator: nothing is written
    EXPECT_EQ(TextOf(full), "abc");
}

TEST(UpperCase, OnlyAsciiLetters) {
    Field<32> f;
    f.assign("dbo_x1-\xE4\xFC\xDF{}`@z");
    EXPECT_EQ(UpperCase(f).view(), "DBO_X1-\xE4\xFC\xDF{}`@Z");
    Field<4> empty;
    EXPECT_TRUE(UpperCase(empty).empty());
}

TEST(FindNthChar, FallsBackToTheLastOccurrence) {
    const struct {
        std::string_view text;
        char c;
        int n, position;
    } cases[] = {
        {"a;b;c", ';', 1, 1},
        {"a;b;c", ';', 2, 3},
        {"a;bc", ';', 2, 1},
        {"abc", ';', 1, -1},
        {"", ';', 1, -1},
        {";;;;", ';', 2, 1},
        {"a;b;c;d;", ';', 2, 3},
        {"ab\n", '\n', 1, 2},
        {std::string_view("a\0;", 3), ';', 1, -1},  // the text ends at its terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
        EXPECT_EQ(FindNthChar(c.text, c.c, c.n), c.position);
    }
}

// The locales whose code set holds the converter's texts byte for byte, in the spellings the C
// library and the operating systems use; nothing else is adopted.
TEST(IsLatin1CodeSet, OnlyLatin1AndCodePage1252) {
    for (const char* adopted : {"ISO-8859-1", "ISO8859-1", "iso88591", "LATIN1", "CP1252",
                                "WINDOWS-1252", "windows-1252"}) {
        EXPECT_TRUE(IsLatin1CodeSet(adopted)) << adopted;
    }
    for (const char* kept_out :
         {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-15", "ISO-8859-2", "CP850", ""}) {
        EXPECT_FALSE(IsLatin1CodeSet(kept_out)) << kept_out;
    }
}

}  // namespace
}  // namespace snp
