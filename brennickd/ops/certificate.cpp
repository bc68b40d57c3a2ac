/*
 * Makes a small local PKI with OpenSSL: a self-signed authority kept in the request folder and
 * reused on later runs, plus a fresh server key and certificate on every run, signed by that
 * authority for the requested DNS names and IP addresses. MakeCertificates validates the request,
 * builds the subjectAltName text, loads or creates the authority, then issues the server
 * certificate. Files are written beside their targets as ".new" and renamed into place, key before
 * certificate. CertificateCommand wraps it and turns the outcome into printed guidance and an exit
 * code.
 */
#include "brennickd/ops/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/secret.h"

namespace {

namespace fs = std::filesystem;

// Adapts an OpenSSL free function into a unique_ptr deleter, so each handle is released with the
// function that matches its type.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;

// Returns null when generation fails; every caller checks before use.
Key NewKey()
{
    // P-256: every tablet's TLS takes it, and it signs fast.
    return Key(EVP_EC_gen("P-256"));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    // No config database is attached, so only values given inline are used.
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is what "keyid:always" reads its key identifier from, and the subject is what
    // "hash" digests, so both must be set before the extension is built.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    // X509_add_ext stores its own copy, so the local extension is freed whichever way this goes.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert NewCertificate(const std::string& commonName, EVP_PKEY* key, long days)
{
    Cert cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;   // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // The random bytes become the certificate's serial in place; the BIGNUM is only a carrier and
    // is freed right after.
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    // The version field counts from zero, so 2 is X.509 v3, which extensions require.
    ok = ok && X509_set_version(cert.get(), 2) == 1;
    // An hour back: a tablet whose clock is a little behind takes it at once.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
    // Days become seconds from now: 397 days is 34,300,800 seconds.
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L) != nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
    ok = ok && X509_set_pubkey(cert.get(), key) == 1;
    // Any failed step yields null, so callers never see a half-filled certificate.
    return ok ? std::move(cert) : nullptr;
}

// What write puts into a memory BIO, as text.
template <class Write>
std::string PemText(Write write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

std::string Pem(X509* cert)
{
    // Serial, validity and subject set by NewCertificate travel in this PEM along with the
    // signature.
    return PemText([cert](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

std::string Pem(EVP_PKEY* key)
{
    // A null cipher writes the key unencrypted, so it is read back with no passphrase.
    return PemText([key](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// A key: a new file its owner alone may read, in place of the old one only
// once whole. forService: the service's own user gets it (it reads it at
// every start and reload); the CA's key stays root's.
bool WriteKey(const std::string& path, const std::string& pem, bool forService, std::string* reason)
{
    // A leftover ".new" from an interrupted run is removed first, so the new file is made afresh
    // with private permissions.
    const std::string fresh = path + ".new";
    std::error_code ec;
    fs::remove(fresh, ec);
    unsigned long code = 0;
    platform::FileHandle file = platform::kNoFile;
    bool ok = platform::MakePrivateFile(fresh.c_str(), &code) && platform::OpenForAppend(fresh.c_str(), &file) &&
              platform::AppendLine(file, pem.data(), pem.size());
    bool unflushable = false;
    // Closing happens even after a failed write, and the earlier failure is kept by "&& ok".
    if (file != platform::kNoFile) ok = platform::CloseFlushed(file, &code, &unflushable) && ok;
    if (ok && forService) ok = platform::GiveToServiceUser(fresh, "brennickd");
    // The rename only happens once writing, flushing and, for the service key, the change of owner
    // all succeeded; on any failure the old key stays untouched and the partial file is removed.
    if (ok) fs::rename(fresh, path, ec);
    if (!ok || ec) {
        fs::remove(fresh, ec);
        *reason = "the key " + path + " cannot be written";
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* reason)
{
    const std::string fresh = path + ".new";
    {
        std::FILE* out = std::fopen(fresh.c_str(), "wb");
        bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
        if (out != nullptr) ok = std::fclose(out) == 0 && ok;
        std::error_code ec;
        // As with keys, the old certificate is replaced only by a complete file.
        if (ok) fs::rename(fresh, path, ec);
        if (!ok || ec) {
            fs::remove(fresh, ec);
            *reason = "the certificate " + path + " cannot be written";
            return false;
        }
    }
    return true;
}

Key ReadKey(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return nullptr;
    Key key(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    return key;
}

Cert ReadCert(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return nullptr;
    Cert cert(PEM_read_X509(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    return cert;
}

std::string Fingerprint(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(cert, EVP_sha256(), digest, &size);
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < size; ++i) {
        // The first byte has no colon: bytes AB then CD give "AB:CD"; SHA-256 gives 32 pairs. pair
        // holds ":XX" and its terminator.
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace

bool MakeCertificates(const CertificateRequest& request, CertificateFiles* files, std::string* reason)
{
    if (request.names.empty() && request.addresses.empty()) {
        *reason = "name the machine as the tablets reach it: --name register-1.shop.lan and/or --address 192.168.1.20";
        return false;
    }
    if (request.days < 1 || request.days > 398) {
        *reason = "--days is 1 to 398: browsers refuse a server certificate valid for longer";
        return false;
    }
    std::string san;
    for (const std::string& name : request.names) {
        // Commas and colons would split or mislabel the comma-joined subjectAltName entries, so
        // such names are refused.
        if (name.empty() || name.find_first_of(" ,/:\\") != std::string::npos) {
            *reason = "--name " + name + " is not a host name";
            return false;
        }
        san += (san.empty() ? "DNS:" : ",DNS:") + name;
    }
    for (const std::string& address : request.addresses) {
        boost::system::error_code ec;
        // Only parsed to validate; the text as given goes into the certificate.
        boost::asio::ip::make_address(address, ec);
        if (ec) {
            *reason = "--address " + address + " is not an IP address";
            return false;
        }
        san += (san.empty() ? "IP:" : ",IP:") + address;
    }
    std::error_code ec;
    fs::create_directories(request.folder, ec);
    const std::string sep(1, platform::kPathSeparator);
    files->caCert = request.folder + sep + "ca.pem";
    files->caKey = request.folder + sep + "ca.key";
    files->cert = request.folder + sep + "server.pem";
    files->key = request.folder + sep + "server.key";

    // The shop's authority: made once, then used again, so that the
    // tablets that trust it go on trusting a renewed certificate.
    Key caKey;
    Cert ca;
    // If either file exists, both must load and match; a lone key or lone certificate is refused
    // rather than overwritten.
    if (fs::exists(files->caCert, ec) || fs::exists(files->caKey, ec)) {
        caKey = ReadKey(files->caKey);
        ca = ReadCert(files->caCert);
        // Confirms the key is the one whose public half the certificate holds.
        if (!caKey || !ca || X509_check_private_key(ca.get(), caKey.get()) != 1) {
            *reason = "the authority in " + request.folder + " (ca.pem, ca.key) cannot be read or does not match: "
                      "move both away to make a new one (every tablet must then trust the new one)";
            return false;
        }
    } else {
        caKey = NewKey();
        std::string host = platform::MachineName();
        // Named by machine and day, so that a tablet's list of authorities
        // tells whose it is and which of two.
        std::time_t now = std::time(nullptr);
        char day[32] = "";
        if (const std::tm* utc = std::gmtime(&now)) std::strftime(day, sizeof day, "%Y-%m-%d", utc);
        // The common name is "Brennick shop CA ", then the host name and a space when known, then
        // the UTC day as YYYY-MM-DD; validity is 3650 days.
        ca = caKey ? NewCertificate("Brennick shop CA " + (host.empty() ? std::string("") : host + " ") + day,
                                    caKey.get(), 3650)
                   : nullptr;
        // Self-signed: issuer equals subject. pathlen:0 lets it sign only end certificates, and
        // its subject key identifier is what the server's "keyid:always" later copies, so that
        // extension must exist.
        bool ok = ca && X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1 &&
                  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
                  X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;
        if (!ok) {
            *reason = "the authority cannot be made (OpenSSL)";
            return false;
        }
        if (!WriteKey(files->caKey, Pem(caKey.get()), false, reason)) return false;
        if (!WriteText(files->caCert, Pem(ca.get()), reason)) return false;
        files->caMade = true;
    }

    Key key = NewKey();
    // The earlier check guarantees at least one list is non-empty, so front() always has an
    // element.
    const std::string commonName = request.names.empty() ? request.addresses.front() : request.names.front();
    Cert cert = key ? NewCertificate(commonName, key.get(), request.days) : nullptr;
    // The issuer name comes from the authority, whether it was just made or read from disk.
    bool ok = cert && X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1 &&
              AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
              AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
              AddExtension(cert.get(), ca.get(), NID_subject_alt_name, san) &&
              AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
              X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        *reason = "the server certificate cannot be made (OpenSSL)";
        return false;
    }
    // The key first: a certificate beside a key of another never stands.
    if (!WriteKey(files->key, Pem(key.get()), true, reason)) return false;
    // The authority follows the server certificate in the same file, so the server can present the
    // chain.
    if (!WriteText(files->cert, Pem(cert.get()) + Pem(ca.get()), reason)) return false;
    files->caFingerprint = Fingerprint(ca.get());
    struct tm end = {};
    ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end);
    char date[40];
    // struct tm counts years from 1900 and months from zero, hence the offsets.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", end.tm_year + 1900, end.tm_mon + 1, end.tm_mday);
    files->notAfter = date;
    return true;
}

int CertificateCommand(const CertificateRequest& request)
{
    CertificateFiles files;
    std::string reason;
    if (!MakeCertificates(request, &files, &reason)) {
        std::fprintf(stderr, "brennickd: %s\n", reason.c_str());
        // Exit code 2 on any failure, with the reason on stderr; 0 after printing the results.
        return 2;
    }
    std::printf("%s the shop's authority %s (its key %s stays here, for root alone)\n",
                files.caMade ? "made" : "used", files.caCert.c_str(), files.caKey.c_str());
    std::printf("server certificate %s, valid until %s: renew it before then with the same command\n",
                files.cert.c_str(), files.notAfter.c_str());
    std::printf("SHA-256 fingerprint of the authority, to compare on each tablet:\n  %s\n",
                files.caFingerprint.c_str());
    std::printf("in brennickd.conf, then reload the service:\n  tls-cert = %s\n  tls-key = %s\n  tls-ca = %s\n",
                files.cert.c_str(), files.key.c_str(), files.caCert.c_str());
    return 0;
}
