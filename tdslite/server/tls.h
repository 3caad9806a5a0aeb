// Encryption as SQL Server offers it, through OpenSSL: the server's certificate and one
// connection's TLS over memory buffers.  The connection loop decides where the bytes travel
// (inside PRELOGIN packets during a TDS 7.x handshake, as TLS records on the socket otherwise);
// nothing here touches a socket.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "protocol/wire.h"

struct ssl_ctx_st;
struct ssl_st;

namespace tdslite {

/// The certificate and key every encrypted connection presents, and the TLS settings.
class TlsContext {
  public:
    /// A self-signed certificate for localhost and 127.0.0.1 with a fresh EC key (P-256), made
    /// and kept in memory.  Null, with *error set, when OpenSSL cannot make one.
    static std::unique_ptr<TlsContext> SelfSigned(std::string* error);
    /// The certificate (the first of the file, with any chain after it) and the key of two PEM
    /// files.  Null, with *error set, when a file cannot be read or the key does not fit.
    static std::unique_ptr<TlsContext> FromFiles(const std::string& certificate_file,
                                                 const std::string& key_file, std::string* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    /// The certificate in use, PEM: what a client names as its CA file to trust this server.
    const std::string& certificate_pem() const { return certificate_pem_; }
    ssl_ctx_st* get() const { return context_; }

  private:
    TlsContext() = default;
    /// Makes the OpenSSL context; false, with *error set, on failure.
    bool Init(std::string* error);
    ssl_ctx_st* context_ = nullptr;
    std::string certificate_pem_;
};

/// The largest TLS record a client may send: the largest TDS packet.  A record announcing more
/// ends the connection.
inline constexpr std::size_t kMaxTlsRecord = 32768;

/// One connection's TLS, server side.  Bytes from the client go in with Feed; what TLS has to
/// send (handshake flights, encrypted records) comes out of TakeOutput.
class TlsSession {
  public:
    enum class Kind {
        kInPrelogin,  // TDS 7.x: the handshake inside PRELOGIN packets, TLS 1.2 at most
        kStrict,      // TDS 8.0: TLS first on the bare socket, ALPN tds/8.0
    };
    enum class Status { kDone, kMore, kFailed };

    TlsSession(const TlsContext& context, Kind kind);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    /// Hands TLS bytes from the client over.  False (error() says why) when a record announces
    /// more than kMaxTlsRecord bytes or the session could not be set up.
    bool Feed(protocol::ByteSpan bytes);
    /// Goes on with the handshake as far as the bytes fed allow.
    Status Handshake();
    /// Appends the application data decrypted so far to `out`.  False when the session failed
    /// or the client closed it (error() says which).
    bool Read(protocol::Bytes& out);
    /// Encrypts `plain`; the records come out of TakeOutput.
    bool Write(protocol::ByteSpan plain);
    /// What TLS has produced to send since the last call.
    protocol::Bytes TakeOutput();
    /// Why the session failed.
    const std::string& error() const { return error_; }
    /// Whether part of a TLS record has arrived and the rest is still awaited.
    bool partial() const { return record_left_ > 0 || header_have_ > 0; }
    /// Whether the client ended the session with a closure alert (a goodbye, no failure).
    bool closed_by_client() const { return closed_by_client_; }

  private:
    bool Fail(std::string reason);
    ssl_st* ssl_ = nullptr;
    std::string error_;
    bool closed_by_client_ = false;
    // The record layer of the client's stream, read as it arrives, for the size limit.
    std::size_t record_left_ = 0;   // bytes of the current record still to come
    unsigned char header_[5] = {};  // a record header being received
    std::size_t header_have_ = 0;
};

/// Whether the first bytes of a connection are a TLS handshake record (a ClientHello on the bare
/// socket, as a TDS 8.0 client starts), rather than a TDS packet.
inline bool LooksLikeTlsHandshake(std::uint8_t first_byte) {
    return first_byte == 0x16;
}

}  // namespace tdslite
