#include "server/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

namespace tdslite {
namespace {

// OpenSSL's objects, freed with their owners.
struct FreeKey {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct FreeCertificate {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct FreeBio {
    void operator()(BIO* p) const noexcept { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// The first error OpenSSL has queued for this thread, as text, and the queue emptied.
std::string OpenSslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

bool SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// One extension of the certificate, in OpenSSL's configuration syntax.
bool AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string ToPem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// ALPN: a TDS 8.0 client offers tds/8.0; a client that offers nothing is served as well.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
    static const unsigned char kTds80[] = {'t', 'd', 's', '/', '8', '.', '0'};
    for (unsigned int i = 0; i < inlen;) {
        const unsigned int length = in[i];
        if (i + 1 + length > inlen) break;
        if (length == sizeof kTds80 && std::memcmp(in + i + 1, kTds80, sizeof kTds80) == 0) {
            *out = in + i + 1;
            *outlen = static_cast<unsigned char>(length);
            return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + length;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

bool TlsContext::Init(std::string* error) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr) return SetError(error, OpenSslError("cannot make a TLS context"));
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // No session tickets: after its handshake a TDS 7.x client reads only TDS from the TLS
    // records, and nothing may follow the handshake inside PRELOGIN packets.
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context_, 0);
    SSL_CTX_set_alpn_select_cb(context_, SelectAlpn, nullptr);
    return true;
}

std::unique_ptr<TlsContext> TlsContext::SelfSigned(std::string* error) {
    std::unique_ptr<TlsContext> tls(new TlsContext());
    if (!tls->Init(error)) return nullptr;
    const Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate) {
        SetError(error, OpenSslError("cannot make a key"));
        return nullptr;
    }
    X509* c = certificate.get();
    // A random serial number, so that two servers' certificates never look alike to a client.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        SetError(error, OpenSslError("cannot make a serial number"));
        return nullptr;
    }
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool made =
        number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) != nullptr &&
        X509_set_version(c, X509_VERSION_3) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600) != nullptr &&
        X509_set_pubkey(c, key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(c, X509_get_subject_name(c)) == 1 &&
        AddExtension(c, NID_basic_constraints, "critical,CA:TRUE") &&
        AddExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
        AddExtension(c, NID_ext_key_usage, "serverAuth") &&
        AddExtension(c, NID_subject_key_identifier, "hash") &&
        AddExtension(c, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
        X509_sign(c, key.get(), EVP_sha256()) > 0;
    BN_free(number);
    if (!made || SSL_CTX_use_certificate(tls->context_, c) != 1 ||
        SSL_CTX_use_PrivateKey(tls->context_, key.get()) != 1) {
        SetError(error, OpenSslError("cannot make the certificate"));
        return nullptr;
    }
    tls->certificate_pem_ = ToPem(c);
    return tls;
}

std::unique_ptr<TlsContext> TlsContext::FromFiles(const std::string& certificate_file,
                                                  const std::string& key_file, std::string* error) {
    std::unique_ptr<TlsContext> tls(new TlsContext());
    if (!tls->Init(error)) return nullptr;
    if (SSL_CTX_use_certificate_chain_file(tls->context_, certificate_file.c_str()) != 1) {
        SetError(error, OpenSslError(("cannot read the certificate " + certificate_file).c_str()));
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(tls->context_, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls->context_) != 1) {
        SetError(error, OpenSslError(("cannot use the key " + key_file).c_str()));
        return nullptr;
    }
    tls->certificate_pem_ = ToPem(SSL_CTX_get0_certificate(tls->context_));
    return tls;
}

TlsSession::TlsSession(const TlsContext& context, Kind kind) {
    ERR_clear_error();
    ssl_ = SSL_new(context.get());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || in == nullptr || out == nullptr) {
        BIO_free(in);
        BIO_free(out);
        Fail(OpenSslError("cannot set up TLS"));
        return;
    }
    SSL_set_bio(ssl_, in, out);  // the session owns both from here
    SSL_set_accept_state(ssl_);
    // Inside PRELOGIN packets a client expects exactly one answer per flight it sends, which TLS
    // 1.2 gives; SQL Server, too, speaks TLS 1.3 with TDS 8.0 only.
    if (kind == Kind::kInPrelogin) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

bool TlsSession::Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
}

bool TlsSession::Feed(protocol::ByteSpan bytes) {
    if (ssl_ == nullptr || !error_.empty()) return false;
    // Record headers are 5 bytes: content type, version (2), length (2, big-endian).
    for (std::size_t i = 0; i < bytes.size();) {
        if (record_left_ > 0) {
            const std::size_t n = std::min(record_left_, bytes.size() - i);
            record_left_ -= n;
            i += n;
            continue;
        }
        header_[header_have_++] = bytes[i++];
        if (header_have_ < sizeof header_) continue;
        header_have_ = 0;
        record_left_ = static_cast<std::size_t>((header_[3] << 8) | header_[4]);
        if (record_left_ > kMaxTlsRecord) {
            return Fail("TLS record of " + std::to_string(record_left_) +
                        " bytes exceeds the packet size");
        }
    }
    BIO* in = SSL_get_rbio(ssl_);
    if (!bytes.empty() && BIO_write(in, bytes.data(), static_cast<int>(bytes.size())) !=
                              static_cast<int>(bytes.size())) {
        return Fail(OpenSslError("TLS buffer"));
    }
    return true;
}

TlsSession::Status TlsSession::Handshake() {
    if (ssl_ == nullptr || !error_.empty()) return Status::kFailed;
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) return Status::kDone;
    const int reason = SSL_get_error(ssl_, result);
    if (reason == SSL_ERROR_WANT_READ) return Status::kMore;
    Fail(OpenSslError("TLS handshake failed"));
    return Status::kFailed;
}

bool TlsSession::Read(protocol::Bytes& out) {
    if (ssl_ == nullptr || !error_.empty()) return false;
    unsigned char buffer[16384];
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            continue;
        }
        const int reason = SSL_get_error(ssl_, n);
        if (reason == SSL_ERROR_WANT_READ) return true;
        if (reason == SSL_ERROR_ZERO_RETURN) {
            closed_by_client_ = true;
            return Fail("the client closed its TLS session");
        }
        return Fail(OpenSslError("TLS failed"));
    }
}

bool TlsSession::Write(protocol::ByteSpan plain) {
    if (ssl_ == nullptr || !error_.empty()) return false;
    ERR_clear_error();
    std::size_t written = 0;
    if (!plain.empty() && (SSL_write_ex(ssl_, plain.data(), plain.size(), &written) != 1 ||
                           written != plain.size())) {
        return Fail(OpenSslError("TLS failed"));
    }
    return true;
}

protocol::Bytes TlsSession::TakeOutput() {
    protocol::Bytes out;
    if (ssl_ == nullptr) return out;
    BIO* bio = SSL_get_wbio(ssl_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size > 0) out.assign(data, data + size);
    (void)BIO_reset(bio);
    return out;
}

}  // namespace tdslite
