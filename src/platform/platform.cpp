// The parts of the platform layer that are the same on every system.
#include "platform/platform.h"

namespace snp::platform {

const char* StopRequestName(StopRequest request) {
    switch (request) {
        case StopRequest::kInterrupt:
            return "SIGINT";
        case StopRequest::kTerminate:
            return "SIGTERM";
        case StopRequest::kHangup:
            return "SIGHUP";
        case StopRequest::kBreak:
            return "SIGBREAK";
        case StopRequest::kClose:
            return "CTRL_CLOSE_EVENT";
        case StopRequest::kLogoff:
            return "CTRL_LOGOFF_EVENT";
        case StopRequest::kShutdown:
            return "CTRL_SHUTDOWN_EVENT";
        case StopRequest::kNone:
            break;
    }
    return "";
}

}  // namespace snp::platform
