// Stop signals and the thread that turns them into a cancelled statement.
#include "run/stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

namespace snp {

namespace {

// The signal that asked the run to stop, 0 while none has.
volatile std::sig_atomic_t stop_signal = 0;
// The pipe the signal handler wakes the watching thread through: [0] read, [1] write.
int wake_pipe[2] = {-1, -1};

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

extern "C" void RememberStopSignal(int signal_number) {
    if (stop_signal != 0) {
        // A second signal ends the process at once.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    stop_signal = signal_number;
    if (wake_pipe[1] >= 0) {
        const int saved = errno;
        const char byte = kSignalled;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
        errno = saved;
    }
}

// Waits at most `timeout_ms` (-1: without end) for a byte on the wake pipe.  0 when none came.
char NextWake(int timeout_ms) {
    pollfd wake{wake_pipe[0], POLLIN, 0};
    const int ready = ::poll(&wake, 1, timeout_ms);
    if (ready <= 0) return 0;
    char byte = 0;
    if (::read(wake_pipe[0], &byte, 1) != 1) return 0;
    return byte;
}

}  // namespace

void TakeSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = RememberStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

int StopSignal() {
    return stop_signal;
}

void CutNetworkConnections() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length) !=
            0) {
            continue;  // no socket
        }
        if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    ::closedir(folder);
}

StopWatch::StopWatch(std::function<void()> cancel, std::function<bool()> busy,
                     std::function<void()> cut_off, std::chrono::milliseconds grace)
    : cancel_(std::move(cancel)),
      busy_(std::move(busy)),
      cut_off_(std::move(cut_off)),
      grace_(grace) {
    if (wake_pipe[0] >= 0) thread_ = std::thread([this] { Watch(); });
}

StopWatch::~StopWatch() {
    if (!thread_.joinable()) return;
    const char byte = kQuit;
    while (::write(wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void StopWatch::Watch() {
    // A signal that came before the watch began is still in the pipe.
    for (;;) {
        const char wake = NextWake(-1);
        if (wake == kQuit) return;
        if (wake == kSignalled) break;
    }
    cancel_();
    const auto deadline = std::chrono::steady_clock::now() + grace_;
    while (busy_()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            cut_off_();
            break;
        }
        if (NextWake(20) == kQuit) return;
    }
    while (NextWake(-1) != kQuit) {
    }
}

}  // namespace snp
