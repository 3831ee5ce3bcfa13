/*
 * Builds short-lived X.509 certificates in memory with OpenSSL, so that a test can run an HTTPS
 * server without prepared key files. TestAuthority makes a key and a CA certificate signed by that
 * key, and IssueServer passes both to MakeServer, which signs a new server certificate with them.
 * SelfSignedServer passes null for both, and the server's own key signs instead. Names and
 * extensions go in before X509_sign, because the signature covers the certificate as it stands at
 * that call.
 */
#include "support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS: ") + what + " failed");
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The context tells OpenSSL where to look: "hash" is computed from the key of `cert`, and
// "keyid:always" copies the subject key identifier of `issuer`, so both must be in place before
// this call. X509_add_ext stores a copy, which is why the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Leaves the issuer name, the extensions and the signature to the caller. The atomic counter gives
// certificates made in one process different serials (1000, 1001, ...), even from several threads.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& commonName) {
    static std::atomic<long> serial{1000};
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "certificate allocation");
    // The field counts from zero, so 2 means version 3, the version that may carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial.fetch_add(1));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Radav Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return cert;
}

std::string AltNames(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
    std::string alt;
    for (const auto& dns : dnsNames) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : ipAddresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
    return alt;
}

// `issuer` and `issuerKey` belong together: both given, or both null for a self-signed
// certificate. With one of them alone, the issuer name and the signature would come from different
// identities.
TestIdentity MakeServer(X509* issuer, EVP_PKEY* issuerKey, const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ipAddresses) {
    TestIdentity server;
    server.key = NewKey();
    server.certificate = NewCertificate(server.key.get(), dnsNames.empty() ? "server" : dnsNames.front());
    X509* self = server.certificate.get();
    X509_set_issuer_name(self, X509_get_subject_name(issuer ? issuer : self));
    X509* signer = issuer ? issuer : self;
    AddExtension(self, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(self, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(self, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(self, signer, NID_subject_key_identifier, "hash");
    if (issuer) AddExtension(self, signer, NID_authority_key_identifier, "keyid:always");
    const std::string alt = AltNames(dnsNames, ipAddresses);
    if (!alt.empty()) AddExtension(self, signer, NID_subject_alt_name, alt);
    Check(X509_sign(self, issuerKey ? issuerKey : server.key.get(), EVP_sha256()) > 0, "server certificate signing");
    return server;
}

}  // namespace

std::string TestIdentity::CertificatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    Check(bio != nullptr && PEM_write_bio_X509(bio, certificate.get()) == 1, "certificate PEM");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// No cipher is passed, so the private key is written unencrypted.
std::string TestIdentity::KeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    Check(bio != nullptr && PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

void TestIdentity::WriteCertificate(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << CertificatePem();
    // Closing first flushes the buffer, so a write that fails only then still shows in the stream
    // state tested next.
    out.close();
    if (!out) throw std::runtime_error("test TLS: cannot write " + path);
}

TestAuthority::TestAuthority(const std::string& commonName) {
    ca_.key = NewKey();
    ca_.certificate = NewCertificate(ca_.key.get(), commonName);
    X509* cert = ca_.certificate.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    // Together with keyCertSign below, this lets a verifier accept the certificate as a signer of
    // others.
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert, ca_.key.get(), EVP_sha256()) > 0, "authority signing");
}

TestIdentity TestAuthority::IssueServer(const std::vector<std::string>& dnsNames,
                                        const std::vector<std::string>& ipAddresses) const {
    return MakeServer(ca_.certificate.get(), ca_.key.get(), dnsNames, ipAddresses);
}

TestIdentity SelfSignedServer() { return MakeServer(nullptr, nullptr, {"localhost"}, {"127.0.0.1"}); }

}  // namespace testsupport
