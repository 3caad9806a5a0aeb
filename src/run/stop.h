// Stopping a run from outside: SIGTERM, SIGINT and SIGHUP on Linux; Ctrl+C, Ctrl+Break, closing
// the console, logoff and shutdown on Windows.  A statement in progress is cancelled at once, so
// that a stop never waits for a server that does not answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace snp {

/// Prepares the process for an unattended run (platform::PrepareProcess) and lets the requests
/// to stop ask the run to stop; a second request ends the process at once.
void TakeStopRequests();

/// Whether a request to stop has come (platform::StopRequested tells which).
bool StopRequested();

/// While it lives, a thread waits for a request to stop.  When one arrives it calls `cancel` at
/// once (which should cancel the statement in progress and keep any further one from starting);
/// when `busy` still holds `grace` later, it calls `cut_off`.
class StopWatch {
  public:
    StopWatch(std::function<void()> cancel, std::function<bool()> busy,
              std::function<void()> cut_off,
              std::chrono::milliseconds grace = std::chrono::seconds(2));
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

  private:
    void Watch();

    std::function<void()> cancel_;
    std::function<bool()> busy_;
    std::function<void()> cut_off_;
    std::chrono::milliseconds grace_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace snp
