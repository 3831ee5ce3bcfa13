// The install check of a downloaded app package: name, signing certificate, signature and
// file digests, and refusals of everything else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/AppPackage.h"
#include "support/AppPackages.h"

namespace {

using updatetest::BuildPackage;
using updatetest::PackageSpec;
using updatetest::Signer;

// Builds small signed packages, writes them to a temporary folder and checks which ones AppPackage
// accepts. Two signers are used: one stands for the app, the other for anybody else. A test starts
// from a PackageSpec signed by the app, and refusals are provoked by changing the package, the
// expected name or the expected certificate. Refusals arrive as AppPackageError, while acceptance
// returns the package's details.
class PackageCheckTest : public ::testing::Test {
protected:
    // The pointers refer to signers owned by TestSigners, so nothing is freed here.
    static void SetUpTestSuite() {
        app_ = &updatetest::TestSigners().app;
        other_ = &updatetest::TestSigners().other;
    }
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = std::filesystem::temp_directory_path() / ("radav_package_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& bytes) {
        const auto path = (dir_ / "app.apk").string();
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the path is returned. A second call replaces the previous package.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static const Signer* app_;
    static const Signer* other_;
    std::filesystem::path dir_;
};

const Signer* PackageCheckTest::app_ = nullptr;
const Signer* PackageCheckTest::other_ = nullptr;

TEST_F(PackageCheckTest, APackageOfTheAppSignedWithItsCertificatePasses) {
    PackageSpec spec;
    spec.signer = app_;
    const auto info = AppPackage::Verify(Write(BuildPackage(spec)), "com.radav.app", app_->certificatePem);
    EXPECT_EQ(info.packageName, "com.radav.app");
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(info.certificateSha256.size(), 64u);
}

// Each case begins as an acceptable package and is then spoiled in one respect, so the refusal can
// be traced to that change. Matching part of the message matters: a package refused for some
// different reason would otherwise pass the test.
TEST_F(PackageCheckTest, EveryOtherPackageIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(PackageSpec&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"another app", [](PackageSpec& s) { s.packageName = "com.other.app"; }, "not 'com.radav.app'"},
        {"another signer", [](PackageSpec& s) { s.signer = other_; }, "another certificate"},
        // The app's (public) certificate shown, but signed with another key.
        {"borrowed certificate", [](PackageSpec& s) { s.signer = other_; s.shownSigner = app_; }, "signature does not match"},
        {"file changed after signing", [](PackageSpec& s) { s.tamperEntry = "classes.dex"; }, "does not match its signed digest"},
        {"file added after signing", [](PackageSpec& s) { s.unsignedExtra = "lib/evil.so"; }, "exactly the package's files"},
        {"manifest changed after signing", [](PackageSpec& s) { s.tamperEntry = "AndroidManifest.json"; }, "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageSpec spec;
        // Set before spoil runs, because some cases replace the signer.
        spec.signer = app_;
        c.spoil(spec);
        const std::string path = Write(BuildPackage(spec));
        try {
            AppPackage::Verify(path, "com.radav.app", app_->certificatePem);
            // Reached only when Verify returns normally. An exception of another type is not
            // caught below and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const AppPackageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST_F(PackageCheckTest, FilesThatAreNotPackagesAndUnknownExpectationsAreRefused) {
    EXPECT_THROW(AppPackage::Read(Write("not a zip archive")), AppPackageError);
    EXPECT_THROW(AppPackage::Read((dir_ / "missing.apk").string()), AppPackageError);

    PackageSpec spec;
    spec.signer = app_;
    // The package itself is valid, so the three refusals below come from the expected name or
    // certificate.
    const std::string path = Write(BuildPackage(spec));
    EXPECT_THROW(AppPackage::Verify(path, "", app_->certificatePem), AppPackageError);
    EXPECT_THROW(AppPackage::Verify(path, "com.radav.app", ""), AppPackageError);
    EXPECT_THROW(AppPackage::Verify(path, "com.radav.app", "not a certificate"), AppPackageError);
}

TEST_F(PackageCheckTest, TheRunningAppsCertificateComesFromItsSource) {
    PackageSpec spec;
    spec.signer = app_;
    const std::string path = Write(BuildPackage(spec));
    // The lambda needs no capture because other_ is a static member.
    AppPackage::SetRunningAppCertificateSource([] { return other_->certificatePem; });
    EXPECT_EQ(AppPackage::RunningAppCertificate(), other_->certificatePem);
    // The package is signed by app_ while the source now reports other_, so the same package that
    // would match app_ is refused.
    EXPECT_THROW(AppPackage::Verify(path, "com.radav.app", AppPackage::RunningAppCertificate()), AppPackageError);
    // The source is static state and would otherwise carry over into later tests.
    AppPackage::SetRunningAppCertificateSource(nullptr);
}

}  // namespace
