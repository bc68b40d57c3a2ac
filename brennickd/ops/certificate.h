// A shop's own HTTPS without a public CA: "brennickd certificate" makes,
// once, a local certificate authority (its key for root alone, never
// served) and, at every run, a server certificate for the names and LAN
// addresses the tablets use, signed by it. Running it again renews the
// server's certificate with the same authority, so the tablets that trust
// it keep trusting.
#pragma once

#include <string>
#include <vector>

struct CertificateRequest {
    std::string folder;                   // where the files go
    std::vector<std::string> names;       // DNS names
    std::vector<std::string> addresses;   // IPv4 or IPv6 addresses
    int days = 397;                       // the server certificate's validity: browsers take at most 398
};

struct CertificateFiles {
    std::string caCert, caKey, cert, key;
    bool caMade = false;         // false: the folder's authority was used again
    std::string caFingerprint;   // SHA-256 of the CA certificate, "AB:CD:..." as browsers show it
    std::string notAfter;        // the server certificate's end, "YYYY-MM-DD"
};

// False with a reason that names what is wrong and what to do.
bool MakeCertificates(const CertificateRequest& request, CertificateFiles* files, std::string* reason);

// The command: makes the files, prints the fingerprint, the end of
// validity and the configuration lines; returns the exit code.
int CertificateCommand(const CertificateRequest& request);
