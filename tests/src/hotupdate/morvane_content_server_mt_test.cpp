// The local content server itself: the version endpoint, ranges, the request log and the
// fault switches the transfer tests rely on.

#include <gtest/gtest.h>

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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
        // Each byte is the digit of its own position, so a range can be read off its result:
        // offset 4 starts with '4'.
        morvane::WriteFileAtomic(root_ + "/main/Android/f.ab", "0123456789");
        radav::content::ServerOptions options;
        options.root = root_;
        server_ = std::make_unique<ContentServer>(options);
        server_->Start();
        // Made after Start, when the server's port is asked for.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }
    void TearDown() override {
        // Stopped before its folder is removed.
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
    // An open range runs to the end: 6 of the 10 bytes, positions 4 to 9.
    auto part = client_->Get("/main/Android/f.ab", {{"Range", "bytes=4-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "456789");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 4-9/10");
    // Both ends are included, so 2-3 is two bytes.
    auto inner = client_->Get("/main/Android/f.ab", {{"Range", "bytes=2-3"}});
    EXPECT_EQ(inner->body, "23");
    // Position 10 is the first one past the end. A client resuming a file it already has in full
    // gets this answer.
    auto beyond = client_->Get("/main/Android/f.ab", {{"Range", "bytes=10-"}});
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(client_->Get("/main/Android/none.ab")->status, 404);
    // Refused although the path leads back to an existing file.
    EXPECT_EQ(client_->Get("/main/../main/Android/f.ab")->status, 404);
    auto log = server_->Requests();
    // Failed requests are logged as well, in the order they were made; index 2 is the first ranged
    // one.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].query, "channel=7_beta");
    EXPECT_EQ(log[2].range, "bytes=4-");
    EXPECT_EQ(log[2].status, 206);
    EXPECT_EQ(log[2].bodyBytes, 6);
}

TEST_F(ContentServerTest, FaultSwitches) {
    // The fields are the kind, a part of the path, a value whose meaning depends on the kind, and
    // how often the fault applies. Here the value is the position of the byte that is inverted.
    server_->AddFault({FaultKind::CorruptByte, "f.ab", 3, 1});
    auto corrupt = client_->Get("/main/Android/f.ab");
    // The inversion yields an int, so it is cast back to compare as a char: '3' is 0x33 and
    // becomes 0xCC.
    EXPECT_EQ(corrupt->body[3], static_cast<char>(~'3'));
    EXPECT_EQ(client_->Get("/main/Android/f.ab")->body, "0123456789");  // applied once
    server_->AddFault({FaultKind::IgnoreRange, "", 0, 1});
    auto ignored = client_->Get("/main/Android/f.ab", {{"Range", "bytes=4-"}});
    // Status 200 tells the client that it got the whole file and must not append it to what it
    // has.
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, "0123456789");
    server_->AddFault({FaultKind::ServerError, "", 0, 1});
    EXPECT_EQ(client_->Get("/main/Android/f.ab")->status, 500);
    server_->AddFault({FaultKind::NotFound, "version", 0, 1});
    // Faults apply to the version endpoint too, not only to files.
    EXPECT_EQ(client_->Get("/version/upgrade/client_update_config")->status, 404);
    server_->AddFault({FaultKind::CutAfter, "f.ab", 4, 1});
    auto cut = client_->Get("/main/Android/f.ab");
    // The client may report a broken transfer as no response or as a short body; both are
    // accepted.
    EXPECT_TRUE(!cut || cut->body.size() < 10);
    server_->AddFault({FaultKind::SlowFirstByte, "f.ab", 50, 1});
    auto slow = client_->Get("/main/Android/f.ab");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, "0123456789");
}

// The log of what was really sent: each record is completed once its answer is over, with the
// body bytes written and whether the transfer was dropped before its end.
class ContentServerLogTest : public ContentServerTest {
protected:
    void SetUp() override {
        ContentServerTest::SetUp();
        // The base class has started a server without a callback. It is stopped and replaced on
        // the same root, and the client is made anew for the new server's port.
        server_->Stop();
        morvane::WriteFileAtomic(root_ + "/main/Android/big.ab", std::string(2 << 20, 'x'));
        radav::content::ServerOptions options;
        options.root = root_;
        options.onFinished = [this](const radav::content::RequestRecord& r) {
            // The callback comes from the server's side while the test waits in Finished, hence
            // the lock and the wake-up.
            std::lock_guard lock(mutex_);
            finished_.push_back(r);
            cv_.notify_all();
        };
        server_ = std::make_unique<ContentServer>(options);
        server_->Start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }
    // The n-th finished record (waits up to 10 s for it).
    radav::content::RequestRecord Finished(std::size_t n) {
        // A record can arrive after the client already has its answer, so reading finished_
        // directly would race. Counting starts at 0.
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_.size() > n; })) {
            ADD_FAILURE() << "no finished record " << n;
            // An empty record lets the test go on and fail in its comparisons instead of reading
            // past the end.
            return {};
        }
        return finished_[n];
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    // The callback writes here until the server is stopped in TearDown, which runs before these
    // members are destroyed.
    std::vector<radav::content::RequestRecord> finished_;
};

TEST_F(ContentServerLogTest, RecordsTellTheBytesReallySentAndATransferDroppedMidway) {
    struct Case {
        const char* path;
        const char* range;
        int status;
        std::int64_t sent;
        bool dropped;
    };
    // Matches only cut.ab, so it can be set before the other requests without touching them.
    server_->AddFault({FaultKind::CutAfter, "cut", 4, 1});
    morvane::WriteFileAtomic(root_ + "/main/Android/cut.ab", "0123456789");
    const Case cases[] = {
        {"/main/Android/f.ab", "", 200, 10, false},
        {"/main/Android/f.ab", "bytes=4-", 206, 6, false},
        {"/main/Android/none.ab", "", 404, 9, false},  // "not found" is sent
        {"/main/Android/f.ab", "bytes=10-", 416, 0, false},
        {"/version/upgrade/client_update_config", "", 200, 2, false},  // "{}"
        {"/main/Android/cut.ab", "", 200, 4, true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        httplib::Headers headers;
        // Without a range no header is sent at all, since an empty one would be a different
        // request.
        if (*c.range != '\0') headers.emplace("Range", c.range);
        client_->Get(c.path, headers);
        // Requests are made one after another, each awaited here, so the n-th finished record
        // belongs to the n-th request. Overlapping requests would break this.
        const auto r = Finished(n++);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.sentBytes, c.sent) << c.path;
        EXPECT_EQ(r.dropped, c.dropped) << c.path;
    }
    EXPECT_EQ(server_->Requests()[2].bodyBytes, 9);

    // A client that goes away after a part of a large, slow answer.
    server_->AddFault({FaultKind::Throttle, "big", 1 << 20, 1});
    // A bare socket, because the HTTP client would read the answer to its end and could not leave
    // halfway.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port and address go in network byte order.
    a.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The empty line ends the request; without it the server would wait for more headers.
    const std::string ask = "GET /main/Android/big.ab HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    char buffer[4096];
    std::size_t got = 0;
    // Reading 64 KiB, headers included, makes sure the body is under way, yet leaves most of the 2
    // MiB unsent or unread when the socket is closed.
    while (got < 65536) {
        const ssize_t k = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(k, 0);
        got += static_cast<std::size_t>(k);
    }
    ::close(fd);
    const auto big = Finished(n++);
    EXPECT_EQ(big.path, "/main/Android/big.ab");
    EXPECT_TRUE(big.dropped);
    // bodyBytes is the full size of the answer, 2097152, even though the transfer was dropped;
    // sentBytes is the part that was written.
    EXPECT_EQ(big.bodyBytes, 2 << 20);
    EXPECT_GT(big.sentBytes, 0);
    EXPECT_LT(big.sentBytes, big.bodyBytes);
}

}  // namespace
