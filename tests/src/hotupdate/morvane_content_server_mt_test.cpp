// The local content server itself: the version endpoint, ranges, the request log and the
// fault switches the transfer tests rely on.

#include <gtest/gtest.h>

#include <httplib.h>

#include <string>

#include "content_server/ContentServer.h"
#include "hotupdate/morvane/Files.h"
#include "morvane_support/morvane_fixture.h"

using radav::content::ContentServer;
using radav::content::FaultKind;

namespace {

class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = morvane_test::MakeTempDir("radav_content_");
        morvane::WriteFileAtomic(root_ + "/main/Android/f.ab", "0123456789");
        radav::content::ServerOptions options;
        options.root = root_;
        server_ = std::make_unique<ContentServer>(options);
        server_->Start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }
    void TearDown() override {
        server_->Stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
    std::unique_ptr<ContentServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ContentServerTest, VersionEndpointFilesAndRanges) {
    server_->SetVersionInfo(R"({"Version":"1.0.0"})");
    auto info = client_->Get("/version/upgrade/client_update_config?channel=7_beta");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_EQ(info->body, R"({"Version":"1.0.0"})");
    auto whole = client_->Get("/main/Android/f.ab");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, "0123456789");
    auto part = client_->Get("/main/Android/f.ab", {{"Range", "bytes=4-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "456789");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 4-9/10");
    auto inner = client_->Get("/main/Android/f.ab", {{"Range", "bytes=2-3"}});
    EXPECT_EQ(inner->body, "23");
    auto beyond = client_->Get("/main/Android/f.ab", {{"Range", "bytes=10-"}});
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(client_->Get("/main/Android/none.ab")->status, 404);
    EXPECT_EQ(client_->Get("/main/../main/Android/f.ab")->status, 404);
    auto log = server_->Requests();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].query, "channel=7_beta");
    EXPECT_EQ(log[2].range, "bytes=4-");
    EXPECT_EQ(log[2].status, 206);
    EXPECT_EQ(log[2].bodyBytes, 6);
}

TEST_F(ContentServerTest, FaultSwitches) {
    server_->AddFault({FaultKind::CorruptByte, "f.ab", 3, 1});
    auto corrupt = client_->Get("/main/Android/f.ab");
    EXPECT_EQ(corrupt->body[3], static_cast<char>(~'3'));
    EXPECT_EQ(client_->Get("/main/Android/f.ab")->body, "0123456789");  // applied once
    server_->AddFault({FaultKind::IgnoreRange, "", 0, 1});
    auto ignored = client_->Get("/main/Android/f.ab", {{"Range", "bytes=4-"}});
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, "0123456789");
    server_->AddFault({FaultKind::ServerError, "", 0, 1});
    EXPECT_EQ(client_->Get("/main/Android/f.ab")->status, 500);
    server_->AddFault({FaultKind::NotFound, "version", 0, 1});
    EXPECT_EQ(client_->Get("/version/upgrade/client_update_config")->status, 404);
    server_->AddFault({FaultKind::CutAfter, "f.ab", 4, 1});
    auto cut = client_->Get("/main/Android/f.ab");
    EXPECT_TRUE(!cut || cut->body.size() < 10);
    server_->AddFault({FaultKind::SlowFirstByte, "f.ab", 50, 1});
    auto slow = client_->Get("/main/Android/f.ab");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, "0123456789");
}

}  // namespace
