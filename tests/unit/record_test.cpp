// The input records read in text mode, and the output stream written in text mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/booking_record.h"
#include "run/files.h"
#include "run/output_record.h"

namespace snp {
namespace {

// One record, field by field:   badge (13)       date    time    type reader flag
constexpr std::string_view kRecordA =
    "4711         "
    "311299"
    "080000"
    "A"
    "01"
    "0";
constexpr std::string_view kRecordK =
    "0000000004712"
    "010100"
    "123456"
    "K"
    "R2"
    "1";
static_assert(kRecordA.size() == 29 && kRecordK.size() == 29);

struct Fields {
    std::string badge, date, time, type, reader, flag;
    bool operator==(const Fields&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << '[' << f.badge << '|' << f.date << '|' << f.time << '|' << f.type << '|'
              << f.reader << '|' << f.flag << ']';
}

// Reads every complete record of `bytes`.
std::vector<Fields> ReadAll(std::string_view bytes) {
    std::string copy(bytes);
    std::FILE* f = ::fmemopen(copy.data(), copy.size(), "rb");
    std::vector<Fields> out;
    if (copy.empty()) f = std::tmpfile();  // fmemopen refuses a size of 0
    TextInput in(f);
    BookingRecord r;
    while (ReadBookingRecord(in, r)) {
        out.push_back({std::string(r.BadgeNumber.view()), std::string(r.BookingDate.view()),
                       std::string(r.BookingTime.view()), std::string(r.MessageType.view()),
                       std::string(r.ReaderId.view()), std::string(r.BookingFlag.view())});
    }
    std::fclose(f);
    return out;
}

const Fields kFieldsA = {"4711         ", "311299", "080000", "A", "01", "0"};
const Fields kFieldsK = {"0000000004712", "010100", "123456", "K", "R2", "1"};

TEST(ReadBookingRecord, WholeRecordsOnly) {
    const std::string a(kRecordA), k(kRecordK);
    const struct {
        const char* name;
        std::string bytes;
        std::vector<Fields> records;
    } cases[] = {
        {"empty_file", "", {}},
        {"one", a, {kFieldsA}},
        {"two_back_to_back", a + k, {kFieldsA, kFieldsK}},
        {"fragment_of_1_dropped", a + "4", {kFieldsA}},
        {"fragment_of_28_dropped", a + k.substr(0, 28), {kFieldsA}},
        {"fragment_only", k.substr(0, 13), {}},
        // 0x1A ends the input where it stands; the record it cuts is dropped.
        {"eof_byte_between_records", a + "\x1A" + k, {kFieldsA}},
        {"eof_byte_inside_a_record", a + k.substr(0, 20) + "\x1A" + k.substr(20), {kFieldsA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(c.bytes), c.records);
    }
}

TEST(ReadBookingRecord, LineEndsAreRecordData) {
    const std::string a(kRecordA);
    // CR LF inside the data is one LF byte: the fields after it shift by one against the file.
    EXPECT_EQ(ReadAll("4711\r\n" + a.substr(5)),
              (std::vector<Fields>{{"4711\n        ", "311299", "080000", "A", "01", "0"}}));
    // A lone CR is a byte of its own.
    EXPECT_EQ(ReadAll(a.substr(0, 28) + "\r"),
              (std::vector<Fields>{{"4711         ", "311299", "080000", "A", "01", "\r"}}));
    // Records separated by CR LF: the LF is the first byte of the next record, which is read
    // shifted by one byte; its last byte becomes a dropped fragment.
    EXPECT_EQ(
        ReadAll(a + "\r\n" + a),
        (std::vector<Fields>{kFieldsA, {"\n4711        ", " 31129", "908000", "0", "A0", "1"}}));
    // A CR at the very end, and a CR before 0x1A, stay CRs.
    EXPECT_EQ(ReadAll(a.substr(0, 28) + "\r\x1A" + "x"),
              (std::vector<Fields>{{"4711         ", "311299", "080000", "A", "01", "\r"}}));
}

TEST(ReadBookingRecord, NulByteEndsItsFieldOnly) {
    std::string bytes(kRecordA);
    bytes[2] = '\0';   // in the badge number
    bytes[26] = '\0';  // first byte of the reader
    BookingRecord r;
    r.BadgeNumber.fill_text(13, 'x');  // the record is zero-filled before each read
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "rb");
    TextInput in(f);
    ASSERT_TRUE(ReadBookingRecord(in, r));
    EXPECT_EQ(r.BadgeNumber.view(), "47");
    EXPECT_EQ(r.BookingDate.view(), "311299");
    EXPECT_EQ(r.ReaderId.view(), "");
    EXPECT_EQ(r.BookingFlag.view(), "0");
    EXPECT_FALSE(ReadBookingRecord(in, r));
    EXPECT_TRUE(r.BadgeNumber.empty());
    std::fclose(f);
}

TEST(BookingRecord, TwoCharacterMessageTypeStaysTerminated) {
    std::string bytes(kRecordA);
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "rb");
    TextInput in(f);
    BookingRecord r;
    ASSERT_TRUE(ReadBookingRecord(in, r));
    r.MessageType.assign("10");
    EXPECT_EQ(r.MessageType.view(), "10");
    EXPECT_EQ(r.ReaderId.view(), "01");
    EXPECT_EQ(r.BookingFlag.view(), "0");
    std::fclose(f);
}

// The bytes of the file each record came from, as a run that stops hands them on: a CR LF pair
// is two bytes there though the reader delivers one, and a lone CR's look-ahead byte belongs to
// the record that reads it.
TEST(BookingRecord, RecordBytesAreTheFilesBytes) {
    std::string first(kRecordA);
    first.replace(4, 1, "\r\n");  // still 29 bytes to the reader, 30 in the file
    std::string second(kRecordA);
    second[28] = '\r';  // a lone CR at its end; the next record's first byte is looked at
    const std::string third(kRecordA);
    std::string bytes = first + second + third;
    std::FILE* f = ::fmemopen(bytes.data(), bytes.size(), "rb");
    TextInput in(f);
    BookingRecord r;
    std::vector<std::string> raw;
    while (ReadBookingRecord(in, r)) raw.emplace_back(in.RecordBytes());
    std::fclose(f);
    const std::vector<std::string> expected = {first, second, third};
    EXPECT_EQ(raw, expected);
}

TEST(TextOutput, LineFeedBecomesCrLf) {
    std::string pattern = ::testing::TempDir() + "text_output_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    const char* name = pattern.c_str();
    {
        RunFile file = RealFiles().Open(name, platform::File::Mode::kOpenOrCreate);
        ASSERT_TRUE(file.file.is_open());
        TextOutput out(RealFiles(), file);
        EXPECT_TRUE(out.Write("a\nb\r\n\n"));
        EXPECT_TRUE(out.Write(""));
    }
    std::FILE* f = std::fopen(name, "rb");
    ASSERT_NE(f, nullptr);
    char buffer[32] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    EXPECT_EQ(std::string(buffer, n), "a\r\nb\r\r\n\r\n");
    std::fclose(f);
    ::unlink(name);
}

TEST(TextOutput, FirstWriteErrorIsKept) {
    RunFile file = RealFiles().Open("/dev/full", platform::File::Mode::kOpenOrCreate);
    ASSERT_TRUE(file.file.is_open());
    TextOutput out(RealFiles(), file);
    EXPECT_FALSE(out.Write("line\n"));  // reported with the line itself, not at the end
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.Write("x"));
}

// A line goes out only when the import program reads it back as one line of 81 characters: any
// byte that ends or cuts a line in text mode, at the start, inside or at the end, keeps it back.
TEST(IsWholeLine, EightyOneCharactersWithoutLineControlBytes) {
    const std::string good(kOutputLineLength, 'x');
    EXPECT_TRUE(IsWholeLine(good));
    EXPECT_TRUE(IsWholeLine(std::string(kOutputLineLength, '\xFC')));  // Latin-1 text is fine
    EXPECT_TRUE(IsWholeLine(std::string(80, 'x') + '\t'));             // so is a tab
    EXPECT_FALSE(IsWholeLine(std::string(80, 'x')));
    EXPECT_FALSE(IsWholeLine(std::string(82, 'x')));
    for (const char control : {'\0', '\r', '\n', '\x1A'}) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{40}, kOutputLineLength - 1}) {
            SCOPED_TRACE(testing::Message()
                         << "byte " << static_cast<int>(control) << " at " << at);
            std::string line = good;
            line[at] = control;
            EXPECT_FALSE(IsWholeLine(line));
        }
    }
}

}  // namespace
}  // namespace snp
