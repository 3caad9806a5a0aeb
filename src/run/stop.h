// Stopping a run from outside: SIGTERM, SIGINT and SIGHUP ask the run to stop.  A statement in
// progress is cancelled at once, so that a stop never waits for a server that does not answer.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace snp {

/// Ignores SIGPIPE (a console reader that went away) and SIGXFSZ (the file size limit is a write
/// error like a full disk), and lets SIGTERM, SIGINT and SIGHUP ask the run to stop; a second
/// such signal ends the process at once.
void TakeSignals();

/// The signal that asked the run to stop, 0 while none has.
int StopSignal();

/// Closes the process's network connections under whoever uses them (both directions shut
/// down), so that a call waiting for a server that does not answer returns at once with a lost
/// connection.  Local sockets (a console connected to a journal) stay.
void CutNetworkConnections();

/// While it lives, a thread waits for a stop signal.  When one arrives it calls `cancel` at once
/// (which should cancel the statement in progress and keep any further one from starting); when
/// `busy` still holds `grace` later, it calls `cut_off`.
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
    std::thread thread_;
};

}  // namespace snp
