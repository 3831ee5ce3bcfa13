#pragma once
// The check a downloaded app package must pass before it is handed to the installer: it must
// be a well-formed package (see docs/formats.md, "App packages") of the running app's
// application id, signed with the running app's signing certificate, with every file matching
// its signed digest.

#include <functional>
#include <stdexcept>
#include <string>

class AppPackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AppPackage {
public:
    AppPackage() = delete;

    // What the package declares and who signed it (filled by Verify).
    struct Info {
        std::string packageName;
        std::string certificateSha256;  // lower-case hex of the signer certificate's DER bytes
    };

    // Reads and checks the package at path: the archive, the file digests and the signature.
    // Throws AppPackageError with the reason.
    static Info Read(const std::string& path);

    // Read() plus: the package name equals expectedName and the signer certificate is
    // byte-for-byte the certificate in expectedCertificatePem. Throws AppPackageError.
    static Info Verify(const std::string& path, const std::string& expectedName, const std::string& expectedCertificatePem);

    // Verify() against the running app: its application id (engine::Application::identifier())
    // and its signing certificate (from the certificate source). Throws AppPackageError.
    static Info VerifyForInstall(const std::string& path);

    // Where the running app's signing certificate (PEM) comes from. By default the built-in
    // text asset "Data/AppSigningCertificate"; the platform layer may supply its own.
    using CertificateSource = std::function<std::string()>;
    static void SetRunningAppCertificateSource(CertificateSource source);
    static std::string RunningAppCertificate();

    // Archive entries of the format.
    static constexpr const char* kManifestEntry = "AndroidManifest.json";
    static constexpr const char* kDigestsEntry = "META-INF/MANIFEST.json";
    static constexpr const char* kCertificateEntry = "META-INF/CERT.pem";
    static constexpr const char* kSignatureEntry = "META-INF/CERT.SIG";
    static constexpr const char* kCertificateAsset = "Data/AppSigningCertificate";
};
