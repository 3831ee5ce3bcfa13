/*
 * Decides whether an archive on disk may replace the running app. Control runs from
 * VerifyForInstall through Verify to Read, which opens the zip, checks the signature over the
 * digest list, then each file's SHA-256 against that list, and only then takes the package name
 * from the manifest. Verify compares that name and the signer's certificate hash with the expected
 * ones. Refusals are thrown through Fail, so an Info that is returned has passed the checks of the
 * method that returned it. The certificate source is process-wide state behind a mutex and has to
 * be set before the VerifyForInstall that should use it.
 */
#include "core/AppPackage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zip.h>

#include "engine/Application.h"
#include "engine/Assets.h"
#include "engine/Resources.h"

namespace {

// Inclusive limit of 1,048,576 bytes, tested before memory is allocated. It also keeps the size of
// the package's certificate well inside the int that ParseCertificate casts to.
constexpr std::uint64_t kMaxSmallEntry = 1024 * 1024;  // the JSON, certificate and signature entries

// zip_discard drops the handle without writing anything back and cannot fail, which suits an
// archive that is only read.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
// Entry handles live as locals of the reading helpers, so they close before the archive they were
// opened from.
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;
using Cert = std::unique_ptr<X509, X509Free>;

// Callers rely on noreturn: after a failed null or range test they go on without an else branch.
[[noreturn]] void Fail(const std::string& why) { throw AppPackageError("app package refused: " + why); }

// High nibble first, in lower case: the byte 0xA7 becomes "a7". Digests are compared as text, so
// the signed list has to use lower case too.
std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0f];
    }
    return out;
}

// Takes an index, so the entry opened is exactly the one the caller listed or located; the name
// serves only the error text.
ZipFile OpenEntry(zip_t* archive, zip_uint64_t index, const std::string& name) {
    ZipFile file(zip_fopen_index(archive, index, 0));
    if (!file) Fail(fmt::format("entry '{}' cannot be read: {}", name, zip_strerror(archive)));
    return file;
}

// Reads a whole entry into memory, for the few that are parsed or used as one block. The name is
// matched on raw bytes, as in the listing that Read makes.
std::string ReadSmallEntry(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) Fail(fmt::format("entry '{}' is missing", name));
    zip_stat_t st;
    zip_stat_init(&st);
    // The size field means something only when its bit is set in the valid mask, so a successful
    // stat alone is not enough.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        Fail(fmt::format("entry '{}' has no size", name));
    }
    if (st.size > kMaxSmallEntry) Fail(fmt::format("entry '{}' is too large", name));
    auto file = OpenEntry(archive, static_cast<zip_uint64_t>(index), name);
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    zip_uint64_t done = 0;
    while (done < st.size) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + done, st.size - done);
        // A read may return less than asked, hence the loop. Zero before the stated size is
        // reached means the data ended early; accepting it would loop forever.
        if (n <= 0) Fail(fmt::format("entry '{}' is damaged", name));
        done += static_cast<zip_uint64_t>(n);
    }
    return bytes;
}

// Hashes in 64 KiB pieces, so memory use does not grow with the entry and no size limit is needed
// here. The result is 64 hex characters.
std::string DigestEntry(zip_t* archive, zip_uint64_t index, const std::string& name) {
    auto file = OpenEntry(archive, index, name);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) Fail("no SHA-256");
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) Fail(fmt::format("entry '{}' is damaged", name));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &size);
    return Hex(md.data(), size);
}

// The BIO reads straight from pem's memory without copying it, so pem must outlive the parsing.
Cert ParseCertificate(const std::string& pem, const char* what) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) Fail("out of memory");
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) Fail(fmt::format("{} is not a PEM certificate", what));
    return cert;
}

// The first i2d_X509 call only measures. The second writes and moves its pointer past the end,
// which is why it gets a separate variable.
std::vector<unsigned char> Der(X509* cert) {
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) Fail("certificate cannot be encoded");
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    return der;
}

// Both certificates in Verify are hashed from their DER form, so different PEM line breaks or
// surrounding text make no difference.
std::string Sha256Hex(const std::vector<unsigned char>& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &size, EVP_sha256(), nullptr);
    return Hex(md.data(), size);
}

struct SourceState {
    std::mutex lock;
    AppPackage::CertificateSource source;
};

// The function-local static is built on first use, so the source can be set even while other
// globals are still being initialised.
SourceState& Source() {
    static SourceState state;
    return state;
}

}  // namespace

// Proves that the package agrees with itself, whoever signed it; tying the signer to the running
// app is left to Verify.
AppPackage::Info AppPackage::Read(const std::string& path) {
    int error = 0;
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        // The text belongs to the zip_error_t, so it is copied before zip_error_fini releases it.
        const std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        Fail(fmt::format("'{}' is not a package archive: {}", path, why));
    }

    // Every entry once; the signing entries are not themselves digested.
    const std::set<std::string> signing = {kDigestsEntry, kCertificateEntry, kSignatureEntry};
    // Holds all names, folders and signing entries included, while files holds just what the
    // digest list must cover. With the manifest, two assets, one folder and the three signing
    // entries, names ends with 7 and files with 3.
    std::set<std::string> names;
    std::vector<std::pair<std::string, zip_uint64_t>> files;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) Fail("an entry has no name");
        const std::string name = raw;
        // Names must be unique because files are digested by index but the manifest is later found
        // by name; both have to mean the same entry.
        if (!names.insert(name).second) Fail(fmt::format("entry '{}' appears twice", name));
        if (!name.empty() && name.back() == '/') continue;  // folder
        if (signing.count(name) == 0) files.emplace_back(name, static_cast<zip_uint64_t>(i));
    }

    const std::string digestsText = ReadSmallEntry(archive.get(), kDigestsEntry);
    const std::string certificatePem = ReadSmallEntry(archive.get(), kCertificateEntry);
    const std::string signature = ReadSmallEntry(archive.get(), kSignatureEntry);

    // The signature over the digest list, by the certificate's key.
    Cert cert = ParseCertificate(certificatePem, "the package's certificate");
    std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(cert.get()));
    if (!key) Fail("the package's certificate has no usable public key");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Only 1 means a match; zero and negative results are both refusals. The signature covers the
    // stored bytes of the list, so the text is verified as read and parsed only afterwards.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digestsText.data()), digestsText.size()) != 1) {
        Fail("the signature does not match the package's certificate");
    }

    // The digest list: exactly the archive's other files, each matching.
    nlohmann::json digests;
    try {
        digests = nlohmann::json::parse(digestsText);
    } catch (const nlohmann::json::exception& e) {
        Fail(std::string("the digest list is not JSON: ") + e.what());
    }
    if (!digests.is_object() || !digests.contains("entries") || !digests["entries"].is_object()) {
        Fail("the digest list has no \"entries\" object");
    }
    const auto& entries = digests["entries"];
    // Equal counts, unique names and a successful lookup for each file together prove the two sets
    // are the same. A list of 4 names for 3 files is refused here.
    if (entries.size() != files.size()) Fail("the digest list does not cover exactly the package's files");
    for (const auto& [name, index] : files) {
        const auto found = entries.find(name);
        if (found == entries.end() || !found->is_string()) Fail(fmt::format("entry '{}' is not signed", name));
        if (DigestEntry(archive.get(), index, name) != found->get<std::string>()) {
            Fail(fmt::format("entry '{}' does not match its signed digest", name));
        }
    }

    Info info;
    try {
        // The manifest is not a signing entry, so the loop above has already matched its digest. A
        // missing manifest raises AppPackageError, which the JSON handler below does not catch.
        const auto manifest = nlohmann::json::parse(ReadSmallEntry(archive.get(), kManifestEntry));
        // A missing or non-text package member leaves the name empty, and the check after the
        // block refuses it.
        if (manifest.is_object() && manifest.contains("package") && manifest["package"].is_string()) {
            info.packageName = manifest["package"].get<std::string>();
        }
    } catch (const nlohmann::json::exception& e) {
        Fail(std::string("the package manifest is not JSON: ") + e.what());
    }
    if (info.packageName.empty()) Fail("the package manifest names no package");
    info.certificateSha256 = Sha256Hex(Der(cert.get()));
    return info;
}

AppPackage::Info AppPackage::Verify(const std::string& path, const std::string& expectedName,
                                    const std::string& expectedCertificatePem) {
    // An unknown identity of the running app refuses the package before the archive is opened.
    if (expectedName.empty()) Fail("the running app's application id is unknown");
    if (expectedCertificatePem.empty()) Fail("the running app's signing certificate is unknown");
    const std::string expected = Sha256Hex(Der(ParseCertificate(expectedCertificatePem, "the running app's certificate").get()));
    Info info = Read(path);
    if (info.packageName != expectedName) {
        Fail(fmt::format("it is the package '{}', not '{}'", info.packageName, expectedName));
    }
    if (info.certificateSha256 != expected) Fail("it is signed with another certificate than the running app");
    return info;
}

AppPackage::Info AppPackage::VerifyForInstall(const std::string& path) {
    return Verify(path, engine::Application::identifier(), RunningAppCertificate());
}

// Setting an empty function brings back the built-in asset.
void AppPackage::SetRunningAppCertificateSource(CertificateSource source) {
    std::lock_guard lock(Source().lock);
    Source().source = std::move(source);
}

std::string AppPackage::RunningAppCertificate() {
    CertificateSource source;
    {
        // The source is copied under the lock and called outside it, so a slow source blocks
        // nobody and one that calls back into this class cannot deadlock.
        std::lock_guard lock(Source().lock);
        source = Source().source;
    }
    if (source) return source();
    const auto asset = engine::Resources::Load<engine::TextAsset>(kCertificateAsset);
    // A missing asset gives an empty text, which Verify turns into a refusal.
    return asset ? std::string(asset->text()) : std::string();
}
