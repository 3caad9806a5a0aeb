// Test support: the Windows programs, run under Wine in place of the Linux ones (implemented in
// process.cpp).
//
// With SNP_WINDOWS_PROGRAMS=DIR in the environment (a Windows build folder, scripts/build-windows),
// BuildPath("snp72k2zeiimp") and BuildPath("snp72k2zeiimp-config") name DIR/snp72k2zeiimp.exe and
// DIR/snp72k2zeiimp-config.exe, and every program started through RunProgram or BackgroundProgram
// whose path ends in ".exe" runs under Wine: the end-to-end tests run the Windows programs
// unchanged.  Wine uses the prefix SNP_WINEPREFIX (default DIR/wineprefix), which
// tests/windows/wine_prefix.sh prepares; its ODBC (odbc32.dll) hands every call to the
// machine's unixODBC, so the ODBC variables of a TdsliteServer reach FreeTDS as they do for the
// Linux programs.
//
// What differs under Wine, and what the runner does about it:
//  - The programs' standard output is in text mode: every LF arrives as CR LF.  The runner keeps
//    the bytes in ProcessResult::raw_out, fails the test where a LF comes without its CR, and
//    hands the text with plain LF to the test in ProcessResult::out.
//  - Wine reads the command line in the encoding of the Linux locale and hands it to the program
//    in the ANSI code page (1252; a character the code page lacks becomes '?').  An argument is
//    passed as it is when the test runs in a UTF-8 locale and the argument is UTF-8 (text typed
//    in that locale); any other is taken as code page 1252 bytes, as the Linux programs see
//    them, and passed in UTF-8, so the Windows program gets the same bytes.  Wine itself runs
//    under C.UTF-8.
//  - SIGINT arrives as Ctrl+C (CTRL_C_EVENT for the console control handler); SIGTERM and SIGHUP
//    end the process at once, as TerminateProcess would.
//  - Exit codes come back as on Linux: -1 as 255, 75 as 75.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// The Windows build folder the tests take the programs from (SNP_WINDOWS_PROGRAMS), if any.
std::optional<std::string> WindowsProgramsDir();

/// Whether argv starts a Windows program (one of its words is a path ending in ".exe").
bool IsWindowsProgram(const std::vector<std::string>& argv);

/// The command line and extra environment that run argv (holding a Windows program, as the
/// program, behind a prefix such as prlimit, or as an argument of a shell) under Wine, as
/// described above: the program's path is replaced by a launcher script that runs it under Wine.
/// Fails the test, and leaves argv as it is, when no wine program is found.
void WrapForWine(std::vector<std::string>& argv, std::map<std::string, std::string>& extra_env);

/// Standard output of a Windows program as a Linux program would have written it: every CR LF
/// becomes LF.  Fails the test (naming `program`) for a LF without its CR.
std::string FromTextMode(std::string_view bytes, std::string_view program);

}  // namespace testsupport
