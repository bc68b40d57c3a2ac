// HTTPS: the server's certificate and key (PEM) in an OpenSSL context that
// offers TLS 1.2 and 1.3 only, with forward-secret AEAD ciphers, no
// compression and no renegotiation. Made at the start and at every reload;
// a connection keeps the context it began with.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace http_io {

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The context for certFile (the certificate, then any intermediates) and
// keyFile; nullptr with a reason naming the file and what is wrong (a key
// that does not belong to the certificate, an expired certificate, ...).
TlsContext MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string* reason);

// Seconds until the certificate of certFile expires (negative once it
// has); false where it cannot be read.
bool CertificateExpiresIn(const std::string& certFile, long long* seconds);

}  // namespace http_io
