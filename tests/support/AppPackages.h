#pragma once
// Builds app packages in the format the install check reads (see docs/formats.md, "App
// packages"): a signing key and self-signed certificate made on the spot, a ZIP archive with
// the package manifest, the digest list, the certificate and the signature, and ways to spoil it.

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zip.h>

namespace updatetest {

struct Signer {
    std::shared_ptr<EVP_PKEY> key;
    std::string certificatePem;

    static Signer Make(const std::string& commonName) {
        Signer s;
        s.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
        if (!s.key) throw std::runtime_error("key generation failed");
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), s.key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        if (X509_sign(cert.get(), s.key.get(), EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(bio.get(), cert.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        s.certificatePem.assign(data, static_cast<std::size_t>(size));
        return s;
    }

    std::string Sign(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
        std::size_t size = 0;
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        std::string sig(size, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        sig.resize(size);
        return sig;
    }
};

inline std::string Sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &size, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kDigits[md[i] >> 4];
        out += kDigits[md[i] & 0x0f];
    }
    return out;
}

// The running app's signer and somebody else's, made once per test program.
struct Signers {
    Signer app = Signer::Make("Radav release");
    Signer other = Signer::Make("Someone else");
};
inline const Signers& TestSigners() {
    static const Signers signers;
    return signers;
}

// What goes into a package and how it is spoilt.
struct PackageSpec {
    std::string packageName = "com.radav.app";
    std::map<std::string, std::string> files = {{"classes.dex", "dex bytes"}, {"res/icon.png", "png bytes"}};
    const Signer* signer = nullptr;        // signs the digest list
    const Signer* shownSigner = nullptr;   // whose certificate is stored (default: signer)
    std::string tamperEntry;               // changed after signing
    std::string unsignedExtra;             // added after signing
};

// The package's bytes as a ZIP archive.
inline std::string BuildPackage(const PackageSpec& spec) {
    std::map<std::string, std::string> files = spec.files;
    files["AndroidManifest.json"] = nlohmann::json{{"package", spec.packageName}, {"versionName", "1.3"}}.dump();
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [name, bytes] : files) entries[name] = Sha256Hex(bytes);
    const std::string digests = nlohmann::json{{"entries", entries}}.dump();
    const Signer* shown = spec.shownSigner ? spec.shownSigner : spec.signer;
    if (!spec.tamperEntry.empty()) files[spec.tamperEntry] += "!";
    if (!spec.unsignedExtra.empty()) files[spec.unsignedExtra] = "extra";
    files["META-INF/MANIFEST.json"] = digests;
    files["META-INF/CERT.pem"] = shown->certificatePem;
    files["META-INF/CERT.SIG"] = spec.signer->Sign(digests);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open_from_source failed");
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : files) {
        zip_source_t* src = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add failed");
    }
    // The sources point into `files`, which lives until the archive is closed here.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

}  // namespace updatetest
