#pragma once
// Test certificates made at run time: a certificate authority of the test's own and server
// certificates it signs, for local HTTPS servers (httplib::SSLServer takes X509*/EVP_PKEY*).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A certificate with its private key.
struct TestIdentity {
    X509Ptr certificate;
    KeyPtr key;

    std::string CertificatePem() const;
    std::string KeyPem() const;
    // Writes the certificate (PEM) to `path`; throws std::runtime_error when it cannot.
    void WriteCertificate(const std::string& path) const;
};

class TestAuthority {
public:
    // A self-signed CA certificate (EC P-256 key, valid from an hour ago for a day).
    explicit TestAuthority(const std::string& commonName = "Radav Test Authority");

    const TestIdentity& identity() const { return ca_; }
    std::string CertificatePem() const { return ca_.CertificatePem(); }
    // Writes the CA certificate as a PEM bundle to `path`.
    void WriteBundle(const std::string& path) const { ca_.WriteCertificate(path); }

    // A server certificate signed by this authority, with the given DNS names and IP addresses
    // as subject alternative names.
    TestIdentity IssueServer(const std::vector<std::string>& dnsNames = {"localhost"},
                             const std::vector<std::string>& ipAddresses = {"127.0.0.1"}) const;

private:
    TestIdentity ca_;
};

// A self-signed server certificate for 127.0.0.1 and localhost that no authority vouches for.
TestIdentity SelfSignedServer();

}  // namespace testsupport
