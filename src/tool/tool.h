// snp72k2zeiimp-config: writes, checks and encrypts the values of the converter's configuration
// file.  Messages are German, in the converter's single-byte code page.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace snptool {

/// Exit codes of the tool.
inline constexpr int kToolOk = 0;
inline constexpr int kToolProblem = 1;  // check found problems; write could not write the file
inline constexpr int kToolUsage = 2;    // wrong command line

int RunWrite(int argc, char** argv);  // argv[0] is "write"
int RunCheck(int argc, char** argv);  // argv[0] is "check"
int RunTest(int argc, char** argv);   // argv[0] is "test"

void PrintWriteHelp(std::FILE* out);

/// The one configuration file a command takes (argv[0] is the command's name).  Null when the
/// command is not to run: after the help was asked for and printed (exit_code kToolOk), or after
/// a wrong call was reported with the help (kToolUsage).
const char* OneConfigurationFile(int argc, char** argv, void (*print_help)(std::FILE*),
                                 int& exit_code);
void PrintCheckHelp(std::FILE* out);
void PrintTestHelp(std::FILE* out);

/// A value shown on the console: printable bytes as they are, others as \xNN.
std::string Printable(std::string_view value);

/// A value the operator typed (or passed), in the character encoding of the operator's locale
/// (on Windows: the ANSI code page for the command line, the console's for standard input), as
/// the converter's texts hold it: code page 1252.  Under the C locale, or one whose code set is
/// Latin-1 or code page 1252, the bytes are taken as they are.  Nothing, after a message naming
/// `setting` (never the value), when the text holds a character that code page lacks or is no
/// valid text in its encoding.
std::optional<std::string> ToCodePage1252(
    std::string_view text, const char* setting,
    snp::platform::TextSource source = snp::platform::TextSource::kCommandLine);

}  // namespace snptool
