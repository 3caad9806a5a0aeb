#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "protocol/packet.h"
#include "server/init_script.h"
#include "server/odbc_config.h"
#include "server/session.h"
#include "server/statement_log.h"
#include "server/tls.h"

namespace tdslite {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// The bytes every connection holds of a request (or login) not yet complete, against a limit
// for them all: beyond it the newest connections holding such bytes are closed, until the rest
// fit.  A client that sends many large requests slowly cannot take the server's memory.
class UnfinishedBytes {
  public:
    explicit UnfinishedBytes(std::size_t limit) : limit_(limit) {}

    /// Connection `number` (its socket `fd`) now holds `bytes`.  False when it is to close
    /// itself; other connections closed for it have their sockets shut down.
    bool Hold(int number, int fd, std::size_t bytes, std::FILE* err) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Set(number, fd, bytes);
        bool keep = true;
        while (limit_ > 0 && total_ > limit_ && !held_.empty()) {
            const auto newest = std::prev(held_.end());
            std::fprintf(err,
                         "tdslite: connection %d: closed: unfinished requests of all connections "
                         "hold more than %zu bytes\n",
                         newest->first, limit_);
            if (newest->first == number) {
                keep = false;
            } else {
                ::shutdown(newest->second.fd, SHUT_RDWR);
            }
            total_ -= newest->second.bytes;
            held_.erase(newest);
        }
        std::fflush(err);
        return keep;
    }
    /// The connection ends: it holds nothing any more.
    void Release(int number) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Set(number, -1, 0);
    }

  private:
    struct Held {
        int fd = -1;
        std::size_t bytes = 0;
    };
    void Set(int number, int fd, std::size_t bytes) {
        const auto it = held_.find(number);
        if (it != held_.end()) {
            total_ -= it->second.bytes;
            held_.erase(it);
        }
        if (bytes == 0) return;
        held_[number] = {fd, bytes};
        total_ += bytes;
    }

    std::mutex mutex_;
    std::size_t limit_;  // 0: none
    std::size_t total_ = 0;
    std::map<int, Held> held_;  // by connection number: the newest last
};

// What every connection shares; lives for the whole run.
struct Shared {
    Engine& engine;
    SessionSettings settings;
    StatementLog* log;
    StatementLog* requests;
    int latency_ms;
    int half_open_timeout_s;
    const TlsContext* tls;  // null: encryption not offered
    StatementLog* wire;     // every byte received, in hexadecimal; may be null
    std::FILE* err;
    UnfinishedBytes* unfinished;
};

// A stalled connection stays open and unanswered: whatever the client sends is read and
// dropped until it gives up (or the server stops, which shuts the socket down).
void DrainUntilClosed(int fd, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

bool SendAll(int fd, const protocol::Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Waits for the client's next bytes until `deadline` (none: for ever); false when it passed.
bool AwaitClient(int fd, std::optional<Clock::time_point> deadline) {
    if (!deadline) return true;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline decides
        return true;               // an error shows up in the recv that follows
    }
}

std::string Hex(protocol::ByteSpan bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// One connection: its socket, read and written in clear text or through TLS, and its session.
// The bytes travel in one of these ways:
//   clear                 TDS packets on the socket
//   handshake in PRELOGIN TDS 7.x: the TLS handshake inside PRELOGIN packets, after the PRELOGIN
//                         answer agreed on encryption
//   strict handshake      TDS 8.0: the connection began with a TLS ClientHello
//   TLS                   TLS records on the socket carry the TDS packets; for a login-only
//                         client until its LOGIN7 has arrived, then clear again
class Connection {
  public:
    Connection(int fd, int number, const Shared& shared)
        : fd_(fd),
          number_(number),
          shared_(shared),
          session_(shared.engine, shared.settings, shared.log, number, shared.requests),
          buffer_(64 * 1024) {
        session_.SetInterruptCheck([this] { return ClientCancelled(); });
    }

    // Serves until the client leaves, the session ends it, or the server stops (which shuts
    // the socket down under it).
    //
    // A connection that has not finished logging in, or has sent part of a packet or request,
    // is half open: it has the half-open limit from the first byte of what is unfinished (or,
    // before any byte, from its start) to finish it, however it trickles in.
    void Run() {
        std::optional<Clock::time_point> unfinished_since;
        const auto limit = std::chrono::seconds(shared_.half_open_timeout_s);
        Clock::time_point last_read = Clock::now();
        for (;;) {
            const bool half_open = HalfOpen();
            if (!half_open) {
                unfinished_since.reset();
            } else if (!unfinished_since) {
                unfinished_since = last_read;
            }
            std::optional<Clock::time_point> deadline;
            if (half_open && shared_.half_open_timeout_s > 0) deadline = *unfinished_since + limit;
            if (!AwaitClient(fd_, deadline)) break;
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (mode_ == Mode::kHandshakeInPrelogin || mode_ == Mode::kStrictHandshake)
                    Fail("the client closed the connection during the TLS handshake");
                break;
            }
            last_read = Clock::now();
            if (!Receive(protocol::ByteSpan(buffer_.data(), static_cast<std::size_t>(n))) ||
                !HandleMessages() || failed_)
                break;
            if (!shared_.unfinished->Hold(number_, fd_, assembler_.held(), shared_.err)) {
                failed_ = true;
                break;
            }
        }
        shared_.unfinished->Release(number_);
        ::shutdown(fd_, SHUT_RDWR);
    }

  private:
    enum class Mode { kFirstBytes, kClear, kHandshakeInPrelogin, kStrictHandshake, kTls };

    bool HalfOpen() const {
        return assembler_.partial() || !session_.logged_in() ||
               (mode_ == Mode::kTls && tls_->partial());
    }

    // Ends the connection with one line on standard error.
    bool Fail(const std::string& reason) {
        if (failed_) return false;
        failed_ = true;
        std::fprintf(shared_.err, "tdslite: connection %d: %s\n", number_, reason.c_str());
        std::fflush(shared_.err);
        return false;
    }

    // Takes bytes read from the socket; what they carry in clear goes to the assembler.
    bool Receive(protocol::ByteSpan bytes) {
        if (shared_.wire != nullptr) shared_.wire->Write(number_, Hex(bytes));
        if (mode_ == Mode::kFirstBytes) {
            mode_ = Mode::kClear;
            if (shared_.tls != nullptr && LooksLikeTlsHandshake(bytes[0])) {
                tls_ = std::make_unique<TlsSession>(*shared_.tls, TlsSession::Kind::kStrict);
                mode_ = Mode::kStrictHandshake;
                session_.set_tls_first();
            }
        }
        switch (mode_) {
            case Mode::kStrictHandshake: {
                if (!tls_->Feed(bytes)) return Fail(tls_->error());
                const TlsSession::Status status = tls_->Handshake();
                if (!SendAll(fd_, tls_->TakeOutput())) return false;
                if (status == TlsSession::Status::kFailed) return Fail(tls_->error());
                if (status == TlsSession::Status::kMore) return true;
                mode_ = Mode::kTls;
                return ReadTls({});  // what the client sent after its handshake
            }
            case Mode::kTls:
                return ReadTls(bytes);
            default:
                assembler_.Append(bytes);
                return true;
        }
    }

    // Decrypts TLS records into the assembler.
    bool ReadTls(protocol::ByteSpan records) {
        protocol::Bytes plain;
        if (!tls_->Feed(records)) return Fail(tls_->error());
        const bool ok = tls_->Read(plain);
        assembler_.Append(plain);
        if (ok) return true;
        // A client that says goodbye inside TLS leaves like one that closes its socket.
        return tls_->closed_by_client() ? false : Fail(tls_->error());
    }

    // Sends TDS packets, through TLS while it is on.
    bool Send(const protocol::Bytes& packets) {
        if (mode_ != Mode::kTls) return SendAll(fd_, packets);
        if (!tls_->Write(packets)) return Fail(tls_->error());
        return SendAll(fd_, tls_->TakeOutput());
    }

    // One flight of the client's TDS 7.x handshake, from a PRELOGIN packet; the answer goes in
    // PRELOGIN packets too.
    bool Handshake(const protocol::ClientMessage& message) {
        if (message.type != protocol::kPrelogin || message.oversized) {
            return Fail("TLS handshake expected, packet type " + std::to_string(message.type) +
                        " received");
        }
        if (!tls_->Feed(message.payload)) return Fail(tls_->error());
        const TlsSession::Status status = tls_->Handshake();
        const protocol::Bytes flight = tls_->TakeOutput();
        if (!flight.empty()) {
            protocol::Bytes packets;
            protocol::AppendPackets(packets, protocol::kPrelogin, flight, 0);
            if (!SendAll(fd_, packets)) return false;
        }
        if (status == TlsSession::Status::kFailed) return Fail(tls_->error());
        if (status == TlsSession::Status::kDone) {
            mode_ = Mode::kTls;
            // Whatever followed the last handshake packet is TLS records already.
            const protocol::Bytes rest = assembler_.TakeUnconsumed();
            return ReadTls(rest);
        }
        return true;
    }

    // Handles every complete message received; false when the connection ends.
    bool HandleMessages() {
        protocol::ClientMessage message;
        for (;;) {
            assembler_.set_refuse_oversized(!session_.logged_in());
            const auto status = assembler_.Next(message);
            if (status == protocol::MessageAssembler::Status::kNeedMore) return true;
            if (status == protocol::MessageAssembler::Status::kError) {
                if (mode_ == Mode::kHandshakeInPrelogin)
                    return Fail("TLS handshake expected: " + assembler_.error());
                return false;
            }
            if (mode_ == Mode::kHandshakeInPrelogin) {
                if (!Handshake(message)) return false;
                continue;
            }
            protocol::Bytes out;
            const Session::Outcome outcome = session_.Handle(message, out);
            if (outcome == Session::Outcome::kDrop) return false;
            if (outcome == Session::Outcome::kStall) {
                DrainUntilClosed(fd_, buffer_);
                return false;
            }
            // A client that asked for an encrypted login only goes on in clear text.
            if (mode_ == Mode::kTls && message.type == protocol::kLogin7 &&
                session_.encryption() == Session::Encryption::kLoginOnly) {
                mode_ = Mode::kClear;
                tls_.reset();
            }
            if (!out.empty()) {
                if (shared_.latency_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(shared_.latency_ms));
                if (!Send(out)) return false;
            }
            if (outcome == Session::Outcome::kClose) {
                if (session_.refused_unencrypted()) Fail(session_.close_reason());
                return false;
            }
            if (message.type == protocol::kPrelogin && mode_ == Mode::kClear &&
                session_.encryption() != Session::Encryption::kNone) {
                tls_ = std::make_unique<TlsSession>(*shared_.tls, TlsSession::Kind::kInPrelogin);
                mode_ = Mode::kHandshakeInPrelogin;
            }
        }
    }

    // Whether the client cancelled the request in progress or left: an attention packet is the
    // next thing it sent (already read, or waiting in the socket), or the socket is closed.
    bool ClientCancelled() {
        if (const auto next = assembler_.NextPacketType()) return *next == protocol::kAttention;
        if (mode_ != Mode::kTls) {
            std::uint8_t type = 0;
            const ssize_t n = ::recv(fd_, &type, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            return type == protocol::kAttention;
        }
        // Through TLS the packet type is known only once its record is read and decrypted.
        std::uint8_t bytes[4096];
        const ssize_t n = ::recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        if (!Receive(protocol::ByteSpan(bytes, static_cast<std::size_t>(n)))) return true;
        const auto next = assembler_.NextPacketType();
        return next && *next == protocol::kAttention;
    }

    int fd_;
    int number_;
    const Shared& shared_;
    Session session_;
    protocol::MessageAssembler assembler_;
    std::vector<std::uint8_t> buffer_;
    Mode mode_ = Mode::kFirstBytes;
    std::unique_ptr<TlsSession> tls_;
    bool failed_ = false;  // said why the connection ends; nothing more to do
};

// Serves one connection.  The socket is closed by the owner of the thread.
void Serve(int fd, int number, const Shared& shared) {
    Connection connection(fd, number, shared);
    connection.Run();
}

struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    int fd = -1;
};

void Finish(Worker& worker) {
    if (worker.thread.joinable()) worker.thread.join();
    if (worker.fd >= 0) ::close(worker.fd);
    worker.fd = -1;
}

int Listen(int port, int& bound_port, std::string& error) {
    // Non-blocking, so that an accept with no connection waiting returns at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    bound_port = ntohs(address.sin_port);
    return fd;
}

// SIGTERM and SIGINT, taken through a descriptor so that the accept loop sees them; blocked
// before any thread starts so that every thread inherits the mask.  SIGPIPE is ignored.
FileDescriptor TakeStopSignals(std::FILE* err) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    FileDescriptor signal_fd(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
    if (signal_fd.get() < 0) std::fprintf(err, "tdslite: signalfd: %s\n", std::strerror(errno));
    return signal_fd;
}

// The engine on its database, with the init scripts run.  Null (after saying why) on failure.
std::unique_ptr<Engine> OpenEngine(const ServerOptions& options, std::FILE* err) {
    std::string error;
    std::unique_ptr<Engine> engine = Engine::Open(options.database, &error);
    if (!engine) {
        std::fprintf(err, "tdslite: cannot open database: %s\n", error.c_str());
        return nullptr;
    }
    for (const std::string& script : options.init_scripts) {
        if (!RunInitScript(*engine, script, &error)) {
            std::fprintf(err, "tdslite: init script failed\n%s", error.c_str());
            return nullptr;
        }
    }
    return engine;
}

// The statement log and the request log, each when asked for.
struct Logs {
    std::unique_ptr<StatementLog> statements;
    std::unique_ptr<StatementLog> requests;
};

bool OpenLog(const std::string& path, std::unique_ptr<StatementLog>& log, std::FILE* err) {
    if (path.empty()) return true;
    std::string error;
    log = StatementLog::Open(path, &error);
    if (!log) std::fprintf(err, "tdslite: %s\n", error.c_str());
    return log != nullptr;
}

// Listens, writes the ODBC configuration for the port bound (with the certificate in use), and
// announces it.  An invalid
// descriptor (after saying why) on failure.
FileDescriptor ListenAndAnnounce(const ServerOptions& options, const std::string& certificate_pem,
                                 std::FILE* out, std::FILE* err) {
    std::string error;
    int port = 0;
    FileDescriptor listener(Listen(options.port, port, error));
    if (listener.get() < 0) {
        std::fprintf(err, "tdslite: %s\n", error.c_str());
        return listener;
    }
    if (!options.odbc_config_dir.empty()) {
        OdbcConfig config;
        config.port = port;
        config.database = options.database_name;
        config.certificate_pem = certificate_pem;
        if (!WriteOdbcConfig(options.odbc_config_dir, config, &error)) {
            std::fprintf(err, "tdslite: %s\n", error.c_str());
            return FileDescriptor();
        }
    }
    std::fprintf(out, "tdslite listening on 127.0.0.1:%d\n", port);
    std::fflush(out);
    return listener;
}

// The connections being served, each by a thread of its own.
class Workers {
  public:
    explicit Workers(const Shared& shared) : shared_(shared) {}
    ~Workers() { StopAll(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Joins finished connections, so that their threads and sockets do not pile up.
    void ReapFinished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done) {
                Finish(*it);
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Serves an accepted connection in a thread of its own.
    void Start(int client, std::FILE* err) {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Worker& worker = workers_.emplace_back();
        worker.fd = client;
        const int number = ++connections_;
        const Shared& shared = shared_;
        try {
            worker.thread = std::thread([&worker, &shared, client, number] {
                Serve(client, number, shared);
                worker.done = true;
            });
        } catch (const std::system_error& e) {
            // No thread to be had (a process limit): the connection is closed, not left waiting.
            std::fprintf(err, "tdslite: cannot serve a connection: %s\n", e.what());
            Finish(worker);
            workers_.pop_back();
        }
    }

    // Wakes every connection blocked on its socket, then waits for all of them.
    void StopAll() {
        for (Worker& worker : workers_) ::shutdown(worker.fd, SHUT_RDWR);
        for (Worker& worker : workers_) Finish(worker);
        workers_.clear();
    }

  private:
    const Shared& shared_;
    std::list<Worker> workers_;
    int connections_ = 0;
};

// Accepts connections until a stop signal arrives.  When descriptors run out, a descriptor kept
// in reserve is given up to take the waiting connection and close it, so that its client is told
// at once instead of left hanging; meanwhile the listener rests between attempts.
void AcceptUntilStopped(int signal_fd, int listener, Workers& workers, std::FILE* err) {
    FileDescriptor spare(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    bool short_of_descriptors = false;
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        const int ready =
            ::poll(fds, short_of_descriptors ? 1 : 2, short_of_descriptors ? 200 : 1000);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(err, "tdslite: poll: %s\n", std::strerror(errno));
            return;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) return;

        workers.ReapFinished();
        if (!short_of_descriptors && (ready <= 0 || !(fds[1].revents & POLLIN))) continue;

        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                if (!short_of_descriptors) {
                    std::fprintf(err, "tdslite: accept: %s; turning connections away\n",
                                 std::strerror(errno));
                    short_of_descriptors = true;
                }
                spare = FileDescriptor();  // gives the reserve up for this one connection
                const int refused = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (refused >= 0) ::close(refused);
                spare = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            continue;  // otherwise none is waiting, or the client went away before it was taken
        }
        if (short_of_descriptors) {
            std::fprintf(err, "tdslite: accepting connections again\n");
            short_of_descriptors = false;
        }
        workers.Start(client, err);
    }
}

}  // namespace

int RunServer(const ServerOptions& options, std::FILE* out, std::FILE* err) {
    const FileDescriptor signal_fd = TakeStopSignals(err);
    if (signal_fd.get() < 0) return 1;
    const std::unique_ptr<Engine> engine = OpenEngine(options, err);
    if (!engine) return 1;
    Logs logs;
    if (!OpenLog(options.statement_log, logs.statements, err) ||
        !OpenLog(options.request_log, logs.requests, err)) {
        return 1;
    }
    std::unique_ptr<TlsContext> tls;
    if (!options.no_encryption) {
        std::string error;
        tls = options.tls_certificate.empty()
                  ? TlsContext::SelfSigned(&error)
                  : TlsContext::FromFiles(options.tls_certificate, options.tls_key, &error);
        if (!tls) {
            std::fprintf(err, "tdslite: %s\n", error.c_str());
            return 1;
        }
    }
    std::unique_ptr<StatementLog> wire;
    if (!OpenLog(options.wire_log, wire, err)) return 1;
    const FileDescriptor listener =
        ListenAndAnnounce(options, tls ? tls->certificate_pem() : std::string(), out, err);
    if (listener.get() < 0) return 1;

    UnfinishedBytes unfinished(options.unfinished_limit_mib * std::size_t{1024 * 1024});
    const Shared shared{
        *engine,
        SessionSettings{options.user, options.password, options.drop_after, options.stall_after,
                        options.database_name, options.lock_timeout_ms, options.error_on,
                        tls != nullptr, options.force_encryption},
        logs.statements.get(),
        logs.requests.get(),
        options.latency_ms,
        options.half_open_timeout_s,
        tls.get(),
        wire.get(),
        err,
        &unfinished};
    Workers workers(shared);
    AcceptUntilStopped(signal_fd.get(), listener.get(), workers, err);
    workers.StopAll();
    return 0;
}

}  // namespace tdslite
