// Files, folders and child processes for the end-to-end tests, and the Windows programs under
// Wine (wine.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/process_internal.h"
#include "support/tdslite_process.h"
#include "support/wine.h"

// The process's own environment, which Spawn copies into each child with the extra variables
// applied over it.
extern char** environ;

namespace testsupport {

// Only the two programs named below switch to a .exe in the Windows folder, and every other name,
// tdslite included, stays the Linux build. With SNP_WINDOWS_PROGRAMS=/w, "snp72k2zeiimp-config"
// becomes "/w/snp72k2zeiimp-config.exe". The path is built, not checked.
std::string BuildPath(std::string_view program) {
    // The Windows programs instead of the Linux ones, when a Windows build is named (wine.h).
    if (const auto windows = WindowsProgramsDir();
        windows && (program == "snp72k2zeiimp" || program == "snp72k2zeiimp-config")) {
        return *windows + "/" + std::string(program) + ".exe";
    }
    return LinuxBuildPath(program);
}

// TEST_BUILD_DIR is joined with the name as given. Nothing checks that the file exists, so a wrong
// name fails later at exec time with "cannot start".
std::string LinuxBuildPath(std::string_view program) {
    return std::string(TEST_BUILD_DIR) + "/" + std::string(program);
}

// Joined the same way as LinuxBuildPath, but rooted at TEST_SOURCE_DIR.
std::string SourcePath(std::string_view relative) {
    return std::string(TEST_SOURCE_DIR) + "/" + std::string(relative);
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place and creates a
// folder only its owner can use. When it fails, the test is marked failed and path_ stays empty,
// which the destructor and TdsliteServer::Start take as "no folder".
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/snp-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

// Removal errors land in ec and are dropped, so a destructor running during stack unwinding never
// throws.
TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string and no
// test failure, so an absent wire.log, for example, gives WireBytes an empty map.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file is created or emptied first. An open or write failure leaves the stream bad and is
// reported as a non-fatal test failure, not an exception.
void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

namespace internal {

// Close skips ends already at -1, so ends the caller closed early are not closed twice.
Pipe::~Pipe() {
    Close(0);
    Close(1);
}

// O_CLOEXEC keeps both ends out of any program a child execs. dup2 in Spawn gives the child's 0, 1
// and 2 copies without that flag, so only the standard streams reach the program.
bool Pipe::Open() {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

// Setting the end to -1 makes repeated Close calls harmless. RunProgram's loop tests for >= 0 to
// see whether an end is still open.
void Pipe::Close(int end) {
    if (fds[end] >= 0) ::close(fds[end]);
    fds[end] = -1;
}

// Returns the child's pid, or -1 with a message in *error (when error is non-null) if the pipe,
// fork or execve fails. A descriptor of -1 leaves that standard stream inherited from this
// process. argv[0] must be a path, since execve does not search PATH.
int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
          int stdin_fd, int stdout_fd, int stderr_fd, std::string* error) {
    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<char*> args;
    // The const_cast only satisfies execve's signature; the pointers stay valid because argv
    // outlives the exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The environment: this process's, with the extra variables replacing or adding entries.
    std::vector<std::string> env_strings;
    // Each inherited entry whose name extra_env also holds is dropped, then all of extra_env is
    // appended. With PATH=/bin inherited and extra_env {LC_ALL: C.UTF-8}, the child gets PATH=/bin
    // and LC_ALL=C.UTF-8. An entry with no '=' is compared by its whole text.
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const std::string name(entry.substr(0, entry.find('=')));
        if (!extra_env.contains(name)) env_strings.emplace_back(entry);
    }
    for (const auto& [name, value] : extra_env) env_strings.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);

    // An exec failure travels back through a close-on-exec pipe; a successful exec closes it.
    Pipe status;
    if (!status.Open()) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Taken before fork so the child can tell whether its parent is still the process that started
    // it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // A child outlives a test process that crashes only until the kernel delivers this.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, no death signal will come. The child has then
        // been reparented, so it exits at once.
        if (::getppid() != parent) ::_exit(127);
        // A clean signal state: nothing blocked, SIGPIPE as by default.
        sigset_t none;
        // The signal mask and ignored dispositions survive execve, so a blocked or ignored SIGPIPE
        // in this process would otherwise carry into the program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // A dup2 failure exits with 127 without writing to the status pipe. The parent then sees
        // end of file and returns the pid, and the failure shows only as exit status 127.
        if ((stdin_fd >= 0 && ::dup2(stdin_fd, 0) < 0) ||
            (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) ||
            (stderr_fd >= 0 && ::dup2(stderr_fd, 2) < 0))
            ::_exit(127);
        ::execve(args[0], args.data(), env.data());
        // execve returns only on failure. errno is saved before write can change it, and the
        // parent turns it into text with strerror.
        const int failure = errno;
        [[maybe_unused]] const ssize_t n = ::write(status.fds[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // The parent's copy of the write end must go; otherwise read would never see end of file after
    // a successful exec, and Spawn would hang.
    status.Close(1);
    int failure = 0;
    ssize_t n;
    do {
        n = ::read(status.fds[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    // A whole int means execve failed. The child is reaped so it leaves no zombie, and a missing
    // program gives, for example, "cannot start /path: No such file or directory". End of file (n
    // == 0) means the exec succeeded.
    if (n == sizeof failure) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(failure);
        return -1;
    }
    return pid;
}

// Polls with WNOHANG every 5 ms until the deadline. Returns the exit code 0..255, or -1 when the
// child died by a signal or waitpid fails (say, the pid was already reaped). After a timeout it
// kills the child with SIGKILL, reaps it and returns -2.
int WaitExit(int pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        ::usleep(5000);
    }
}

}  // namespace internal

// argv and the environment are copied because WrapForWine rewrites them for a Windows program.
// Every failure is a non-fatal test failure; the result then keeps exit_status -1 and whatever
// output was gathered.
ProcessResult RunProgram(const std::vector<std::string>& program_argv,
                         const std::map<std::string, std::string>& program_env,
                         std::string_view input) {
    ProcessResult result;
    internal::Pipe in, out, err;
    if (program_argv.empty() || !in.Open() || !out.Open() || !err.Open()) {
        ADD_FAILURE() << "RunProgram: no program or no pipes";
        return result;
    }
    std::vector<std::string> argv = program_argv;
    std::map<std::string, std::string> extra_env = program_env;
    // Decided on the caller's argv, before the launcher replaces the .exe path.
    const bool windows = IsWindowsProgram(argv);
    if (windows) WrapForWine(argv, extra_env);
    std::string error;
    const int pid = internal::Spawn(argv, extra_env, in.fds[0], out.fds[1], err.fds[1], &error);
    // The child's ends are closed here. While this process held the write ends of stdout and
    // stderr, reading them would never see end of file.
    in.Close(0);
    out.Close(1);
    err.Close(1);
    if (pid < 0) {
        ADD_FAILURE() << error;
        return result;
    }
    ::fcntl(in.fds[1], F_SETFL, O_NONBLOCK);
    // With no input, the child sees end of file on stdin at once.
    if (input.empty()) in.Close(1);
    // A program that exits before reading all its input must not take this process with it:
    // SIGPIPE is held back while feeding it, and discarded afterwards.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);

    // Feed stdin and drain both outputs together, so no side blocks on a full pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // written counts the bytes of input delivered so far; buffer is shared by both drains.
    std::size_t written = 0;
    char buffer[65536];
    // Runs until both stdout and stderr reach end of file, whether or not all the input was taken.
    // The poll slots are rebuilt each round so closed ends drop out: once stdout closes, stderr
    // takes slot 0 and stdin slot 1.
    while (out.fds[0] >= 0 || err.fds[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        const int out_at = out.fds[0] >= 0 ? n++ : -1;
        if (out_at >= 0) fds[out_at] = {out.fds[0], POLLIN, 0};
        const int err_at = err.fds[0] >= 0 ? n++ : -1;
        if (err_at >= 0) fds[err_at] = {err.fds[0], POLLIN, 0};
        const int in_at = in.fds[1] >= 0 ? n++ : -1;
        if (in_at >= 0) fds[in_at] = {in.fds[1], POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The killed child is left for WaitExit below to reap.
        if (left.count() <= 0) {
            ADD_FAILURE() << argv[0] << " did not finish within 120 seconds";
            ::kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll is retried. Any other poll error ends the loop, and the output
        // gathered so far is kept.
        if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int at, internal::Pipe& pipe, std::string& into) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and closes
            // that end; that is how end of file is noticed.
            if (at < 0 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = ::read(pipe.fds[0], buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipe.Close(0);
            }
        };
        drain(out_at, out, result.out);
        drain(err_at, err, result.err);
        // A closed reader shows as POLLERR or POLLHUP. Because SIGPIPE is blocked, the write then
        // fails with EPIPE and stdin is closed. EAGAIN or EINTR keeps stdin open for the next
        // round, and writing the last byte closes it so the child sees end of file.
        if (in_at >= 0 && (fds[in_at].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(in.fds[1], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.Close(1);
        }
    }
    // Closes stdin if the loop ended early, so the child is not left waiting for more input.
    in.Close(1);
    const timespec no_wait{};
    // With a zero timeout, sigtimedwait returns -1 as soon as no SIGPIPE is pending. The loop
    // therefore only consumes signals already queued before the old mask is restored.
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    // The child has already closed its outputs, so 10 seconds is a grace period for it to exit. A
    // timeout's -2 is folded into -1, the only non-exit value ProcessResult documents.
    result.exit_status = internal::WaitExit(pid, 10000);
    if (result.exit_status == -2) result.exit_status = -1;
    result.raw_out = result.out;
    result.raw_err = result.err;
    if (windows) {
        // The caller's own argv[0], not the launcher path, names the program in any failure
        // FromTextMode reports.
        result.out = FromTextMode(result.raw_out, program_argv[0]);
        result.err = FromTextMode(result.raw_err, program_argv[0]);
    }
    return result;
}

// Output goes to files in the program's own TempDir rather than to pipes, so nothing has to drain
// it while the program runs; stdin is /dev/null. When one of the opens fails, Spawn is skipped,
// pid_ stays -1 and the reported error is empty.
std::unique_ptr<BackgroundProgram> BackgroundProgram::Start(
    const std::vector<std::string>& program_argv,
    const std::map<std::string, std::string>& program_env) {
    std::unique_ptr<BackgroundProgram> program(new BackgroundProgram());
    std::vector<std::string> argv = program_argv;
    std::map<std::string, std::string> extra_env = program_env;
    program->windows_ = IsWindowsProgram(argv);
    if (program->windows_) WrapForWine(argv, extra_env);
    const int out = ::open(program->dir_.File("stdout").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(program->dir_.File("stderr").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string error;
    if (out >= 0 && err >= 0 && in >= 0)
        program->pid_ = internal::Spawn(argv, extra_env, in, out, err, &error);
    // After Spawn the child holds its own copies, so this process's descriptors are closed
    // whatever happened.
    for (const int fd : {out, err, in}) {
        if (fd >= 0) ::close(fd);
    }
    if (program->pid_ < 0) {
        ADD_FAILURE() << "cannot start " << (argv.empty() ? "" : argv[0]) << ": " << error;
        return nullptr;
    }
    return program;
}

// pid_ is positive only while the program has not been waited for. WaitExit reaps it after SIGKILL
// so no zombie remains.
BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        internal::WaitExit(pid_, 10000);
    }
}

// Does nothing after Wait, which sets pid_ to -1.
void BackgroundProgram::Signal(int signal_number) const {
    if (pid_ > 0) ::kill(pid_, signal_number);
}

// pid_ is cleared so a second Wait or the destructor never signals a reaped pid. A second Wait
// keeps exit_status -1 but still rereads the files. On a timeout, WaitExit has already killed the
// program.
ProcessResult BackgroundProgram::Wait(int timeout_ms) {
    ProcessResult result;
    if (pid_ > 0) {
        result.exit_status = internal::WaitExit(pid_, timeout_ms);
        pid_ = -1;
    }
    result.raw_out = ReadFileBytes(dir_.File("stdout"));
    result.raw_err = ReadFileBytes(dir_.File("stderr"));
    result.out = windows_ ? FromTextMode(result.raw_out, "the Windows program") : result.raw_out;
    result.err = windows_ ? FromTextMode(result.raw_err, "the Windows program") : result.raw_err;
    return result;
}

// Can run while the program is still writing, so the text may end mid-line. A CR LF split at that
// point comes out of FromTextMode as a lone CR.
std::string BackgroundProgram::OutputSoFar() const {
    const std::string bytes = ReadFileBytes(dir_.File("stdout"));
    return windows_ ? FromTextMode(bytes, "the Windows program") : bytes;
}

// The condition is checked before the deadline each time, so one that already holds returns true
// even with a timeout of 0. Between checks it sleeps 10 ms.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
    return true;
}

// The Windows programs under Wine.

namespace {

// Case-sensitive: "PROG.EXE" does not end with ".exe".
bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// An unset variable and an empty one both give "".
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The wine program on PATH, or "" when there is none.
std::string FindWine() {
    std::string path = Environment("PATH");
    std::size_t start = 0;
    // An empty PATH entry means the current folder, and the <= bound yields one last entry after a
    // trailing colon. PATH="/usr/bin:" tries /usr/bin/wine and then ./wine; an unset PATH tries
    // only ./wine.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/wine";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The locale a program started with `extra_env` would run in, as Wine reads its command line.
bool RunsInUtf8Locale(const std::map<std::string, std::string>& extra_env) {
    std::string locale;
    // LC_ALL wins over LC_CTYPE, which wins over LANG. For each name, a value in extra_env
    // replaces the process's, and an empty value counts as unset. LANG=en_US.UTF-8 alone gives
    // true; nothing set gives false.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const auto given = extra_env.find(name);
        locale = given != extra_env.end() ? given->second : Environment(name);
        if (!locale.empty()) break;
    }
    for (char& c : locale) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
}

bool IsUtf8(std::string_view text) {
    // Checks only each lead byte's length class and that the bytes after it are continuation bytes
    // (10xxxxxx). "\xC3\xA9" passes; a lone "\xE9" fails, since 0xE9 >> 4 is 14, which asks for
    // three bytes.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = b < 0x80         ? 1
                                   : (b >> 5) == 6  ? 2
                                   : (b >> 4) == 14 ? 3
                                   : (b >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Code page 1252 bytes as UTF-8.  The five bytes the code page leaves undefined become U+0081,
// U+008D, U+008F, U+0090 and U+009D, which Wine turns back into the same bytes.
std::string Utf8FromCodePage1252(std::string_view bytes) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string text;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Only bytes 0x80 to 0x9F go through the table; every other byte stands for the code point
        // of its own value.
        const char32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
        // Values from 0x80 to 0x7FF take two bytes and the rest take three; a char16_t entry never
        // exceeds 0xFFFF, so four bytes are never needed. Byte 0xE9 gives 0xC3 0xA9.
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace

// An unset or empty SNP_WINDOWS_PROGRAMS means no Windows build.
std::optional<std::string> WindowsProgramsDir() {
    const std::string dir = Environment("SNP_WINDOWS_PROGRAMS");
    if (dir.empty()) return std::nullopt;
    return dir;
}

bool IsWindowsProgram(const std::vector<std::string>& argv) {
    // Any word counts, not only argv[0], so a program behind prlimit or passed to a shell script
    // is found too. The word must name an existing file.
    for (const auto& word : argv) {
        if (EndsWith(word, ".exe") && ::access(word.c_str(), F_OK) == 0) return true;
    }
    return false;
}

void WrapForWine(std::vector<std::string>& argv, std::map<std::string, std::string>& extra_env) {
    const std::string wine = FindWine();
    if (wine.empty()) {
        ADD_FAILURE() << "wine not found on PATH: the Windows programs cannot run "
                         "(scripts/install-deps-windows installs it)";
        return;
    }
    // The first word ending in .exe is the program, and words before it, such as a prlimit, stay
    // untouched. Without such a word, argv is left as it was.
    std::size_t program = 0;
    while (program < argv.size() && !EndsWith(argv[program], ".exe")) ++program;
    if (program == argv.size()) return;

    const bool utf8 = RunsInUtf8Locale(extra_env);
    for (std::size_t i = program + 1; i < argv.size(); ++i) {
        // Only the program's arguments are converted, and only when the locale is not UTF-8 or the
        // argument is not valid UTF-8. ASCII comes out unchanged, and "caf\xE9" becomes
        // "caf\xC3\xA9".
        if (!utf8 || !IsUtf8(argv[i])) argv[i] = Utf8FromCodePage1252(argv[i]);
    }
    // The program's name is replaced by a launcher, a shell script that runs it under Wine, so
    // that it runs so wherever it is named: as the program, behind prlimit, or as an argument of
    // a shell script that starts it.  One launcher per program, for the life of the process.
    static TempDir launchers;
    // Keyed by the .exe path. The number comes from the map's size after the insertion, so the
    // first launcher is wine-1 and the second wine-2.
    static std::map<std::string, std::string> launcher_of;
    std::string& launcher = launcher_of[argv[program]];
    if (launcher.empty()) {
        launcher = launchers.File("wine-" + std::to_string(launcher_of.size()));
        // Paths are single-quoted so spaces survive, and "$@" passes each argument as one word.
        WriteFileBytes(launcher, "#!/bin/sh\nexec '" + wine + "' '" + argv[program] + "' \"$@\"\n");
        if (::chmod(launcher.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << launcher;
    }
    argv[program] = launcher;

    // SNP_WINEPREFIX, else wineprefix inside the Windows programs' folder, else ./wineprefix.
    std::string prefix = Environment("SNP_WINEPREFIX");
    if (prefix.empty()) prefix = WindowsProgramsDir().value_or(".") + "/wineprefix";
    extra_env["WINEPREFIX"] = prefix;
    extra_env["WINEDEBUG"] = "-all";
    extra_env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree=d;mshtml=d";
    extra_env["DISPLAY"] = "";
    // Set after the locale check above, so that check sees the caller's locale, not this one.
    extra_env["LC_ALL"] = "C.UTF-8";
}

// Drops the CR of each CR LF and keeps lone CRs; a bare LF is kept but reported only once per
// call. "a\r\nb\n" gives "a\nb\n" and one failure at byte 4; "\r\r\n" gives "\r\n".
std::string FromTextMode(std::string_view bytes, std::string_view program) {
    std::string text;
    text.reserve(bytes.size());
    bool reported = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r') && !reported) {
            ADD_FAILURE() << program << " wrote a line feed without its carriage return at byte "
                          << i << ": its standard output is not in text mode";
            reported = true;
        }
        text.push_back(bytes[i]);
    }
    return text;
}

}  // namespace testsupport
