// The output ZeiImp file: one fixed-column line of 81 characters per converted booking, each
// ending in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "db/database.h"
#include "run/files.h"
#include "text/field.h"

namespace snp {

/// The 88-byte record one output line is printed from.
struct OutputRecord {
    Field<21> SchemaName;      // offset  0, columns  1-20
    Field<9> PersonnelNumber;  // offset 21, columns 21-28
    Field<11> DateText;        // offset 30, columns 29-38, DD.MM.YYYY
    Field<6> TimeText;         // offset 41, columns 39-43, HH:MM
    Field<6> BchFkt;           // offset 47, columns 44-48
    Field<4> BchFcd;           // offset 53, columns 49-51, "%-3s"
    Field<31> CostCentre;      // offset 57, columns 52-81
};
static_assert(sizeof(OutputRecord) == 88);

/// Characters of an output line, its CR LF not counted.
inline constexpr std::size_t kOutputLineLength = 81;

/// Whether a line can go to the import program: exactly 81 characters, none of them one that
/// would end or cut the line when the file is read in text mode (NUL, CR, LF, 0x1A).
bool IsWholeLine(std::string_view line);

/// The output file, written in text mode: every LF is stored as CR LF.  Each text goes to the
/// file at once; a text that cannot be stored whole is cut off again, so that the file always ends
/// after the last text written whole (a full disk never leaves half a line).
class TextOutput {
  public:
    /// Writes to the open file `file`, which stays the caller's, through `files`.
    TextOutput(FileSystem& files, RunFile& file) : files_(files), file_(file) {}
    /// Writes text, LF as CR LF.  False once any write has failed.
    bool Write(std::string_view text);
    bool failed() const { return failed_; }

  private:
    FileSystem& files_;
    RunFile& file_;
    std::uint64_t size_ = 0;  // bytes written whole
    bool failed_ = false;
};

/// Pads schema name, personnel number and cost centre and converts the date through one
/// formatting query.  The outcome of its QueryFirstRow: code 0 on success; -1 no handle; the
/// native error code when the statement failed; otherwise the fetch status (100 no row).  On any
/// code but 0 `record` is unchanged.
DbOutcome FormatOutputFields(DbState& db, OutputRecord& record, std::string_view booking_date,
                             std::string_view booking_time, std::string_view personnel_number);

}  // namespace snp
