/*
 * Builds the TLS server context from a PEM chain and key, and reads how long a certificate has
 * left. MakeTlsContext sets the protocol floor, the options and the TLS 1.2 ciphers, then loads
 * and cross-checks the files. It reports the first failure with OpenSSL's error text, and its
 * expiry check reuses CertificateExpiresIn.
 */
#include "brennickd/http/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

namespace http_io {

namespace {

// TLS 1.2's suites with forward secrecy and an AEAD cipher; TLS 1.3's are
// all of that kind, and OpenSSL's defaults for them stay.
const char kCiphers12[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string OpenSslError()
{
    // Only the earliest queued error is reported; the rest of the queue is cleared.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

X509* ReadCertificate(const std::string& file)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return nullptr;
    // Only the first certificate in the file is read; nullptr when the file cannot be opened or
    // holds no PEM certificate.
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    return cert;
}

}  // namespace

TlsContext MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string* reason)
{
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                 SSL_OP_NO_TICKET);
    SSL_CTX_set_cipher_list(ctx, kCiphers12);
    // Cleared so that a failure below reports its own error rather than an older one.
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        *reason = "the TLS certificate " + certFile + " cannot be used: " + OpenSslError();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        *reason = "the TLS key " + keyFile + " cannot be used: " + OpenSslError();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        *reason = "the TLS key " + keyFile + " does not belong to the certificate " + certFile;
        return nullptr;
    }
    long long left = 0;
    // Refused only when the date can be read and has passed; an unreadable date does not stop the
    // context.
    if (CertificateExpiresIn(certFile, &left) && left <= 0) {
        *reason = "the TLS certificate " + certFile + " has expired: renew it (brennickd certificate)";
        return nullptr;
    }
    return context;
}

bool CertificateExpiresIn(const std::string& certFile, long long* seconds)
{
    X509* cert = ReadCertificate(certFile);
    if (cert == nullptr) return false;
    int days = 0, secs = 0;
    // A null start time means now. Two days and 3600 seconds left give 2 * 86400 + 3600 = 176400.
    bool ok = ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(cert)) == 1;
    X509_free(cert);
    if (ok) *seconds = static_cast<long long>(days) * 86400 + secs;
    return ok;
}

}  // namespace http_io
