// Test harness for tdslite as a program: a raw TCP client for bytes that are not (or not only)
// TDS, tdslite started with options of the test's own, and programs found on the PATH.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/process_internal.h"
#include "support/tdslite_process.h"

namespace servertest {

using testsupport::BuildPath;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// A raw TCP client for feeding the server bytes that are not TDS.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { Close(); }
    bool connected() const { return connected_; }
    void Send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close before everything is sent
            at += static_cast<std::size_t>(n);
        }
    }
    /// Reads what arrives first: true when the server answered, false when it closed the
    /// connection or sent nothing within timeout_ms.
    bool Answered(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        return ::recv(fd_, buffer, sizeof buffer, 0) > 0;
    }
    /// What arrives first ("" when the server closed the connection or sent nothing within
    /// timeout_ms).
    std::string Receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    /// Closes the connection from this side.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    /// Reads until the server closes; false when it is still open after timeout_ms.
    bool ClosedByServer(int timeout_ms) {
        char buffer[4096];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

inline std::string Header(std::uint8_t type, std::uint8_t status, std::size_t length) {
    return {static_cast<char>(type),
            static_cast<char>(status),
            static_cast<char>(length >> 8),
            static_cast<char>(length & 0xFF),
            0,
            0,
            1,
            0};
}

// A tdslite started with extra options, its standard error in a file.
struct Spawned {
    TempDir dir;
    int pid = -1;
    int port = 0;
    ~Spawned() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(testsupport::internal::WaitExit(pid, 20000), 0);
        }
    }
    std::string Errors() const { return ReadFileBytes(dir.File("stderr")); }
};

// Starts `prefix` + tdslite + its options + `extra`; the prefix lets a shell set limits first.
inline std::unique_ptr<Spawned> SpawnTdslite(const std::vector<std::string>& prefix,
                                             const std::vector<std::string>& extra) {
    auto s = std::make_unique<Spawned>();
    std::vector<std::string> argv = prefix;
    for (const std::string& a :
         {BuildPath("tdslite"), std::string("--port"), std::string("0"), std::string("--user"),
          std::string("zeit"), std::string("--password"), std::string("geheim"),
          std::string("--odbc-config"), s->dir.path()})
        argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::internal::Pipe out;
    if (!out.Open()) return nullptr;
    const int err = ::open(s->dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::string error;
    s->pid = testsupport::internal::Spawn(argv, {}, -1, out.fds[1], err, &error);
    ::close(err);
    out.Close(1);
    if (s->pid < 0) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    std::string line;
    char c = 0;
    pollfd p{out.fds[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(out.fds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    if (!line.starts_with("tdslite listening on 127.0.0.1:")) {
        ADD_FAILURE() << "tdslite did not start: " << line;
        return nullptr;
    }
    s->port = std::atoi(line.c_str() + line.rfind(':') + 1);
    return s;
}

/// The path of `program` in one of the PATH's folders; "" when none holds it.
inline std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

}  // namespace servertest
