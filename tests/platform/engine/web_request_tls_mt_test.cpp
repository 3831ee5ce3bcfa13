// HTTPS web requests against a local TLS server whose certificate comes from a test
// authority made at run time: trusted only when that authority is configured.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "engine/Debug.h"
#include "engine/WebRequest.h"
#include "support/local_server.h"
#include "support/test_tls.h"

namespace {

namespace fs = std::filesystem;
using engine::WebRequest;
using engine::WebRequestResult;

// One authority for the whole suite (key generation is the slow part).
const testsupport::TestAuthority& Authority() {
    static const testsupport::TestAuthority authority;
    return authority;
}

class TlsServer {
public:
    explicit TlsServer(const testsupport::TestIdentity& identity)
        : local_(identity.certificate.get(), identity.key.get()) {
        local_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure hello", "text/plain");
        });
        local_.server().Get("/bounce", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
        });
        // To a plain http address given by the test (the same answer served without TLS).
        local_.server().Get("/downgrade", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plainTarget_);
        });
        local_.Start();
    }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return local_.Url(path, "https", host);
    }

    void SetPlainTarget(std::string url) { plainTarget_ = std::move(url); }

private:
    std::string plainTarget_;
    testsupport::LocalServer<httplib::SSLServer> local_;
};

class WebRequestTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        bundle_ = fs::temp_directory_path() / ("radav-ca-" + std::to_string(::getpid()) + ".pem");
        Authority().WriteBundle(bundle_.string());
        WebRequest::SetCABundle("");
    }
    void TearDown() override {
        WebRequest::SetCABundle("");
        WebRequest::Shutdown();
        fs::remove(bundle_);
    }

    static std::shared_ptr<WebRequest> Run(const std::shared_ptr<WebRequest>& request) {
        auto operation = request->SendWebRequest();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!operation->isDone() && std::chrono::steady_clock::now() < limit) {
            WebRequest::PumpCompleted();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(operation->isDone());
        return request;
    }

    fs::path bundle_;
};

TEST_F(WebRequestTlsTest, TrustedOnlyWithTheTestAuthorityConfigured) {
    const auto identity = Authority().IssueServer({"localhost"}, {"127.0.0.1"});
    TlsServer server(identity);

    // Without the authority: the system's store does not know it.
    auto refused = Run(WebRequest::Get(server.Url("/hello")));
    EXPECT_EQ(refused->result(), WebRequestResult::ConnectionError);
    EXPECT_NE(refused->error().find("certificate"), std::string::npos) << refused->error();
    EXPECT_TRUE(refused->data().empty());

    WebRequest::SetCABundle(bundle_.string());
    EXPECT_EQ(WebRequest::CABundle(), bundle_.string());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto request = Run(WebRequest::Get(server.Url("/hello", host)));
        EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
        EXPECT_EQ(request->responseCode(), 200);
        EXPECT_EQ(request->text(), "secure hello");
    }
    // Redirects within the server and blocking sends verify the same way.
    EXPECT_EQ(Run(WebRequest::Get(server.Url("/bounce")))->text(), "secure hello");
    auto blocking = WebRequest::Head(server.Url("/hello"));
    EXPECT_EQ(blocking->SendBlocking(), WebRequestResult::Success) << blocking->error();

    // Clearing the bundle goes back to the system's authorities.
    WebRequest::SetCABundle("");
    auto again = WebRequest::Get(server.Url("/hello"));
    EXPECT_EQ(again->SendBlocking(), WebRequestResult::ConnectionError);
}

// The transfer thread reuses its curl handles: one that trusted the server under the bundle
// must not trust it (by a kept connection or session) once the bundle is gone.
TEST_F(WebRequestTlsTest, TrustEndsWithTheBundleAlsoForTheTransferThread) {
    const auto identity = Authority().IssueServer({"localhost"}, {"127.0.0.1"});
    TlsServer server(identity);
    WebRequest::SetCABundle(bundle_.string());
    for (int i = 0; i < 3; ++i) {
        auto trusted = Run(WebRequest::Get(server.Url("/hello")));
        EXPECT_EQ(trusted->result(), WebRequestResult::Success) << trusted->error();
    }
    WebRequest::SetCABundle("");
    for (int i = 0; i < 2; ++i) {
        auto refused = Run(WebRequest::Get(server.Url("/hello")));
        EXPECT_EQ(refused->result(), WebRequestResult::ConnectionError);
        EXPECT_NE(refused->error().find("certificate"), std::string::npos) << refused->error();
    }
    WebRequest::SetCABundle(bundle_.string());
    EXPECT_EQ(Run(WebRequest::Get(server.Url("/hello")))->text(), "secure hello");
}

TEST_F(WebRequestTlsTest, RefusedCertificates) {
    WebRequest::SetCABundle(bundle_.string());
    struct Case {
        std::string name;
        testsupport::TestIdentity identity;
        std::string why;
    };
    Case cases[] = {
        // Signed by the trusted authority, but for another host: the host name must match.
        {"other host", Authority().IssueServer({"other.example"}, {"10.1.2.3"}), "host name"},
        // Self-signed: no trusted authority vouches for it.
        {"self-signed", testsupport::SelfSignedServer(), "certificate"},
        // Signed by an authority nobody configured.
        {"unknown authority", testsupport::TestAuthority("Other Authority").IssueServer(), "certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.identity);
        auto request = Run(WebRequest::Get(server.Url("/hello")));
        EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
        EXPECT_FALSE(request->error().empty());
        EXPECT_NE(request->error().find(c.why), std::string::npos) << request->error();
        EXPECT_TRUE(request->data().empty());
    }
}

TEST_F(WebRequestTlsTest, AMissingBundleFileRefusesEveryServer) {
    const auto identity = Authority().IssueServer();
    TlsServer server(identity);
    WebRequest::SetCABundle((fs::temp_directory_path() / "radav-no-such-bundle.pem").string());
    auto request = Run(WebRequest::Get(server.Url("/hello")));
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
    EXPECT_FALSE(request->error().empty());
}

// An https request never follows a redirect to plain http, unless the process allows it (the
// development modes); https to https, and http to http, are followed as before.
TEST_F(WebRequestTlsTest, ARedirectFromHttpsToHttpIsRefused) {
    const auto identity = Authority().IssueServer({"localhost"}, {"127.0.0.1"});
    TlsServer server(identity);
    testsupport::LocalServer<> plain;
    std::atomic<int> plainHits{0};
    plain.server().Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
        ++plainHits;
        res.set_content("plain hello", "text/plain");
    });
    plain.Start();
    server.SetPlainTarget(plain.Url("/hello"));
    WebRequest::SetCABundle(bundle_.string());
    ASSERT_FALSE(WebRequest::InsecureRedirectsAllowed());

    auto refused = Run(WebRequest::Get(server.Url("/downgrade")));
    EXPECT_EQ(refused->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(refused->error(), "Redirect from https to http refused");
    EXPECT_EQ(refused->text(), "");
    auto blocking = WebRequest::Get(server.Url("/downgrade"));
    EXPECT_EQ(blocking->SendBlocking(), WebRequestResult::ConnectionError);
    EXPECT_EQ(blocking->error(), "Redirect from https to http refused");
    EXPECT_EQ(plainHits.load(), 0);
    EXPECT_EQ(Run(WebRequest::Get(server.Url("/bounce")))->text(), "secure hello");

    WebRequest::SetInsecureRedirectsAllowed(true);
    auto allowed = Run(WebRequest::Get(server.Url("/downgrade")));
    WebRequest::SetInsecureRedirectsAllowed(false);
    EXPECT_EQ(allowed->result(), WebRequestResult::Success) << allowed->error();
    EXPECT_EQ(allowed->text(), "plain hello");
    EXPECT_EQ(plainHits.load(), 1);
}

}  // namespace
