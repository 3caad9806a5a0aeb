// Requests to stop and the thread that turns them into a cancelled statement.
#include "run/stop.h"

#include <utility>

#include "platform/platform.h"

namespace snp {

namespace {

// Wakes the watching thread: raised by the platform's stop handler (inside a signal handler on
// Linux) and by a StopWatch that ends.  It lives to the end of the process.
platform::Wakeup& Wake() {
    static platform::Wakeup wake;
    return wake;
}

void OnStopRequest(platform::StopRequest) noexcept {
    Wake().Raise();
}

}  // namespace

void TakeStopRequests() {
    platform::PrepareProcess();
    Wake();  // made before the first request can come
    platform::CatchStopRequests(OnStopRequest);
}

bool StopRequested() {
    return platform::StopRequested() != platform::StopRequest::kNone;
}

StopWatch::StopWatch(std::function<void()> cancel, std::function<bool()> busy,
                     std::function<void()> cut_off, std::chrono::milliseconds grace)
    : cancel_(std::move(cancel)),
      busy_(std::move(busy)),
      cut_off_(std::move(cut_off)),
      grace_(grace) {
    if (Wake().ok()) thread_ = std::thread([this] { Watch(); });
}

StopWatch::~StopWatch() {
    if (!thread_.joinable()) return;
    quit_ = true;
    Wake().Raise();
    thread_.join();
}

void StopWatch::Watch() {
    // A request that came before the watch began is recorded already.
    while (!StopRequested()) {
        Wake().Wait(-1);
        if (quit_) return;
    }
    cancel_();
    const auto deadline = std::chrono::steady_clock::now() + grace_;
    while (busy_()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            cut_off_();
            break;
        }
        Wake().Wait(20);
        if (quit_) return;
    }
    while (!quit_) Wake().Wait(-1);
}

}  // namespace snp
