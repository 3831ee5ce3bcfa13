// Transfers against the local content server: resumption, verification, retries and their
// delays, the transfer limit, refused answers, update checks and HTTPS.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>

#include "content_server/ContentServer.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "engine/Assets.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Versions.h"
#include "morvane_support/morvane_fixture.h"
#include "support/test_tls.h"

using namespace morvane;
using radav::content::ContentServer;
using radav::content::FaultKind;
using radav::content::FaultRule;

namespace {

// Runs real transfers against a content server started for each test, with faults injected to cut,
// corrupt, slow down or refuse the answers. A test puts a file in the server's folder, starts an
// operation and drives frames with RunUntil until a condition holds. It then compares the
// operation's result, the files on disk and the server's request log. Retry delays run on nowMs_
// instead of real time, so a waiting retry starts only after the test moves that value forward.
// The random part of a delay comes from jitter_ in the same way.
class MorvaneDownload : public morvane_test::EngineFixture {
protected:
    // The base fixture goes first because the server's root is its serverDir_. The download
    // addresses are read from the server after it has started, and later calls to
    // Downloader::GetDownloadURL build on them.
    void SetUp() override {
        EngineFixture::SetUp();
        radav::content::ServerOptions options;
        options.root = serverDir_;
        server_ = std::make_unique<ContentServer>(options);
        server_->Start();
        Downloader::DownloadURL = server_->StreamUrl("main");
        Downloader::DownloadSlotsURL = server_->StreamUrl("slots");
        Download::SetClock([this] { return nowMs_.load(); });
        // Each draw also checks that the code asks for a jitter between 0 and 500. The value is
        // added to the retry delay, so jitter_ = 250 turns a delay of 2000 ms into 2250 ms.
        Download::SetRandom([this](int low, int high) {
            EXPECT_EQ(low, 0);
            EXPECT_EQ(high, 500);
            return jitter_;
        });
    }
    // Transfers are cleared while the server is still running, then the server stops, and the base
    // fixture is taken down last: the reverse of SetUp.
    void TearDown() override {
        Download::ClearAll();
        server_->Stop();
        EngineFixture::TearDown();
    }

    // A file of the main stream on the server; returns its info for the download folder.
    DownloadInfo ServerFile(const std::string& name, const std::string& bytes, bool withHash = true) {
        // The platform folder has to be part of the path, because the download addresses contain
        // it between the stream's address and the file name.
        WriteFileAtomic(serverDir_ + "/main/" + PathManager::PlatformName() + "/" + name, bytes);
        DownloadInfo info;
        info.bundle = name;
        info.url = Downloader::GetDownloadURL(name);
        info.savePath = Downloader::GetDownloadDataPath(name);
        info.size = static_cast<std::int64_t>(bytes.size());
        // Without a hash only the length can reject the file. Callers also pass false when they
        // fill in a hash that does not cover the whole file.
        if (withHash) info.hash = Md5Hex(bytes);
        return info;
    }

    // The content depends only on the length and the seed, so a test can call this again instead
    // of keeping a copy. With seed 1 the first two bytes are 17 and 148. The pattern repeats every
    // 256 bytes, and another seed shifts all values by the same amount.
    static std::string Bytes(std::size_t n, unsigned seed = 1) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) & 0xFF);
        return s;
    }

    // Returns at once with the operation still to be driven; the caller has to run frames until
    // isDone().
    std::shared_ptr<DownloadFiles> DownloadAll(const std::vector<DownloadInfo>& files) {
        auto op = Versions::DownloadAsync(files);
        return op;
    }

    // A started HTTPS content server on the same folder, with a certificate of `authority`.
    std::unique_ptr<ContentServer> TlsServer(const testsupport::TestAuthority& authority) {
        auto identity = authority.IssueServer();
        radav::content::ServerOptions options;
        // Both servers share one folder, so a file written by ServerFile is available over either
        // address, and a test picks the server just by changing the URL.
        options.root = serverDir_;
        options.certificatePem = identity.CertificatePem();
        options.keyPem = identity.KeyPem();
        auto tls = std::make_unique<ContentServer>(options);
        tls->Start();
        return tls;
    }

    // Matches any path that contains the given text and keeps the order of the log. It reads
    // server_ alone, so requests to a server made by TlsServer do not appear here.
    std::vector<radav::content::RequestRecord> RequestsFor(const std::string& part) {
        std::vector<radav::content::RequestRecord> out;
        for (auto& r : server_->Requests()) {
            if (r.path.find(part) != std::string::npos) out.push_back(r);
        }
        return out;
    }

    std::unique_ptr<ContentServer> server_;
    // The fake time in milliseconds. Its starting value has no meaning of its own, since the tests
    // only add to it.
    std::atomic<std::int64_t> nowMs_{1000000};
    int jitter_ = 0;
};

TEST_F(MorvaneDownload, ResumesAfterACutWithARangeRequest) {
    auto data = Bytes(100000);
    auto info = ServerFile("big_h.ab", data);
    // The last number limits how often the rule applies: 1 cuts the first answer and leaves the
    // retry alone, while -1 in other tests keeps the fault on for every attempt.
    server_->AddFault({FaultKind::CutAfter, "big_h.ab", 40000, 1});
    auto op = DownloadAll({info});
    // The first attempt ends cut short; the part is kept and a retry waits.
    ASSERT_TRUE(RunUntil([&] { return op->transfers()[0]->attempts() == 1 && op->transfers()[0]->status() == DownloadStatus::Wait &&
                                      Logged("Retry download"); }));
    // What arrived before the cut stays on disk, and its length becomes the start of the next
    // range.
    EXPECT_EQ(FileLength(info.savePath + ".part"), 40000);
    // The first retry waits 1000 ms, and with jitter_ at 0 this step is exactly enough to release
    // it.
    nowMs_ += 1000;
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
    EXPECT_EQ(ReadFile(info.savePath).value(), data);
    EXPECT_FALSE(FileExists(info.savePath + ".part"));
    auto requests = RequestsFor("big_h.ab");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=40000-");
    EXPECT_EQ(requests[1].status, 206);
    // Held and newly fetched bytes count together: 40000 from the first attempt and 60000 from the
    // second.
    EXPECT_EQ(op->downloadedBytes, 100000);
    EXPECT_FLOAT_EQ(op->progress(), 1.0f);
}

TEST_F(MorvaneDownload, CorruptByteFailsTheHashOnEveryAttemptWithGrowingDelays) {
    auto data = Bytes(5000);
    auto info = ServerFile("bad_h.ab", data);
    server_->AddFault({FaultKind::CorruptByte, "bad_h.ab", 1234, -1});
    auto op = DownloadAll({info});
    auto transfer = [&] { return op->transfers()[0]; };
    auto requests = [&] { return RequestsFor("bad_h.ab").size(); };
    ASSERT_TRUE(RunUntil([&] { return transfer()->attempts() == 1 && transfer()->status() == DownloadStatus::Wait; }));
    EXPECT_FALSE(FileExists(info.savePath + ".part"));  // a mismatch deletes the part
    // With a jitter of 0 the first delay is 1000 ms. The second has a base of 2000 ms, and the
    // third failure ends the operation, so there is no third delay.
    EXPECT_TRUE(Logged("Retry download " + info.url + ", attempt 1/3, delay 1000ms, error Download hash "));
    // Not before its time.
    nowMs_ += 999;
    // The clock stands at 999 of 1000 ms. These frames give the transfer many chances to start too
    // early, and the request count shows that it did not.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(requests(), 1u);
    // Has to be set before the second attempt fails, because the delay announced after that
    // failure already contains the jitter: 2000 + 250 = 2250.
    jitter_ = 250;
    nowMs_ += 1;
    ASSERT_TRUE(RunUntil([&] { return transfer()->attempts() == 2 && transfer()->status() == DownloadStatus::Wait; }));
    EXPECT_TRUE(Logged("attempt 2/3, delay 2250ms"));
    nowMs_ += 2249;
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(requests(), 2u);
    nowMs_ += 1;
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(op->status, OperationStatus::Failed);
    auto corrupted = data;
    // The fault inverts all bits of the byte at offset 1234. Doing the same to a copy gives the
    // hash that the error message must report.
    corrupted[1234] = static_cast<char>(~corrupted[1234]);
    const std::string expected = "Download failed: count=1, bundle=bad_h.ab, url=" + info.url + ", error=Download hash " + Md5Hex(corrupted) +
                                 " mismatch to " + info.hash;
    EXPECT_EQ(op->error, expected);
    EXPECT_TRUE(Logged("Unable to download " + info.url + " with error Download hash"));
    EXPECT_FALSE(FileExists(info.savePath));
    // Retry with the fault gone succeeds.
    server_->ClearFaults();
    // Runs the same operation again after its failure. The rule has no limit, so it must be
    // removed first or these attempts would fail as well.
    op->Retry();
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_EQ(op->status, OperationStatus::Success) << op->error;
}

TEST_F(MorvaneDownload, NeverMoreThanMaxDownloadsAtOnce) {
    Download::MaxDownloads = 3;
    std::vector<DownloadInfo> files;
    for (int i = 0; i < 10; ++i) files.push_back(ServerFile("f" + std::to_string(i) + "_h.ab", Bytes(20000, static_cast<unsigned>(i))));
    // Slowed answers keep the transfers alive long enough to overlap; otherwise small files could
    // finish one after another and the limit would not be tested.
    server_->AddFault({FaultKind::Throttle, "", 200000, -1});
    auto op = DownloadAll(files);
    int most = 0;
    ASSERT_TRUE(RunUntil([&] {
        // This samples the count once for each check of the condition, so a short peak between two
        // checks could be missed. The server's own peak below covers that case.
        most = std::max(most, Download::RunningCount());
        return op->isDone();
    }));
    ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
    EXPECT_LE(most, 3);
    EXPECT_LE(server_->PeakTransfers(), 3);
    // Only two are required at the same time, since reaching the full three depends on timing.
    EXPECT_GE(server_->PeakTransfers(), 2);  // they do run side by side
    for (auto& f : files) EXPECT_TRUE(FileExists(f.savePath));
}

TEST_F(MorvaneDownload, SameUrlWithTwoSavePathsFails) {
    auto info = ServerFile("same_h.ab", "abc");
    auto other = info;
    other.savePath = bundlesDir_ + "/elsewhere.ab";
    auto op = DownloadAll({info, other});
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_EQ(op->status, OperationStatus::Failed);
    EXPECT_EQ(op->error, "Download failed: same URL has different save paths, url=" + info.url + ", first=" + info.savePath +
                             ", second=" + other.savePath);
    // The conflict is found before anything is sent, so neither of the two entries reaches the
    // server.
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(MorvaneDownload, ErrorAnswersNeverReachThePartFile) {
    // One attempt in total, so the first failure is final. No retry waits, and the test can run to
    // the end without moving the clock.
    Download::MaxRetryTimes = 1;
    auto info = ServerFile("held_h.ab", Bytes(3000));
    // Puts the first 1000 bytes of the file in place as if an earlier transfer had been
    // interrupted.
    WriteFileAtomic(info.savePath + ".part", Bytes(3000).substr(0, 1000));
    struct Case {
        FaultKind kind;
        const char* error;
    } cases[] = {{FaultKind::ServerError, "Download error: HTTP 500"}, {FaultKind::NotFound, "Download error: HTTP 404"}};
    for (auto& c : cases) {
        server_->ClearFaults();
        server_->AddFault({c.kind, "held_h.ab", 0, -1});
        auto op = DownloadAll({info});
        ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
        EXPECT_EQ(op->status, OperationStatus::Failed);
        EXPECT_NE(op->error.find(c.error), std::string::npos) << op->error;
        // The body of an error answer must be neither appended to the part nor written over it.
        // The 1000 held bytes stay usable for a later resumption.
        EXPECT_EQ(ReadFile(info.savePath + ".part").value(), Bytes(3000).substr(0, 1000));
    }
    // Absent file, no part: nothing written.
    DownloadInfo absent = info;
    absent.url = Downloader::GetDownloadURL("absent_h.ab");
    absent.savePath = bundlesDir_ + "/absent_h.ab";
    auto op = DownloadAll({absent});
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_FALSE(FileExists(absent.savePath + ".part"));
    EXPECT_FALSE(FileExists(absent.savePath));
}

TEST_F(MorvaneDownload, AWholeAnswerToARangeRequestRestartsTheFile) {
    auto data = Bytes(8000);
    auto info = ServerFile("whole_h.ab", data);
    // If the whole answer were appended to these bytes, the file would be 11000 bytes long instead
    // of 8000 and fail verification. Success therefore proves that the part was emptied first.
    WriteFileAtomic(info.savePath + ".part", std::string(3000, 'G'));  // held bytes that are wrong
    server_->AddFault({FaultKind::IgnoreRange, "whole_h.ab", 0, -1});
    auto op = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
    EXPECT_EQ(ReadFile(info.savePath).value(), data);
    auto requests = RequestsFor("whole_h.ab");
    // The restart happens within the same answer: the request asks for a range, receives status
    // 200 and its body is used from the start, without a second request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=3000-");
    EXPECT_EQ(requests[0].status, 200);
}

TEST_F(MorvaneDownload, LongerOrShorterFilesFailByLength) {
    Download::MaxRetryTimes = 1;
    auto data = Bytes(2000);
    // No hash is given, so the length is the only check that can fail here.
    auto info = ServerFile("len_h.ab", data, false);
    auto longer = info;
    longer.size = 1500;
    auto op = DownloadAll({longer});
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    // The server has 2000 bytes but only 1500 are expected. The reported length is 1501 because
    // one byte too many is enough to reject the file, and the rest is not counted.
    EXPECT_NE(op->error.find("Download length 1501 mismatch to 1500"), std::string::npos) << op->error;
    EXPECT_FALSE(FileExists(info.savePath + ".part"));
    // A complete file whose size already matches is taken without asking the server.
    WriteFileAtomic(info.savePath, data);
    // The failed transfer above left its request in the log, which would hide whether the next
    // operation sends one.
    server_->ClearRequests();
    auto again = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return again->isDone(); }));
    EXPECT_EQ(again->status, OperationStatus::Success);
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(MorvaneDownload, JoinsARunningTransferOfTheSameUrl) {
    auto info = ServerFile("join_h.ab", Bytes(50000));
    // Keeps the first transfer running while the second operation asks for the same address.
    server_->AddFault({FaultKind::Throttle, "join_h.ab", 500000, -1});
    auto first = DownloadAll({info});
    auto second = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return first->isDone() && second->isDone(); }));
    // Both operations hold the very same transfer object, so one request serves both and they
    // finish with the same result.
    EXPECT_EQ(first->transfers()[0], second->transfers()[0]);
    EXPECT_TRUE(Logged("Download url " + info.url + " already exist."));
    EXPECT_EQ(RequestsFor("join_h.ab").size(), 1u);
}

TEST_F(MorvaneDownload, StopCancelsAndProgressWithoutATotalIsZero) {
    auto info = ServerFile("slow_h.ab", Bytes(200000));
    server_->AddFault({FaultKind::Throttle, "slow_h.ab", 50000, -1});
    auto op = DownloadAll({info});
    // Waits for a transfer that is really under way, so that Stop has to break off a running one
    // and not just remove a queued one.
    ASSERT_TRUE(RunUntil([&] { return op->transfers()[0]->status() == DownloadStatus::Progressing; }));
    op->Stop();
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_EQ(op->error, "User Cancel.");
    // Unknown sizes give no total: progress stays 0, never NaN.
    auto unknown = ServerFile("v_h.json", "{}");
    unknown.size = -1;
    auto versions = DownloadAll({unknown});
    Frame();
    // With a size of -1 there is no total to divide by, which is the case where a plain division
    // could give NaN.
    EXPECT_FALSE(std::isnan(versions->progress()));
    ASSERT_TRUE(RunUntil([&] { return versions->isDone(); }));
    EXPECT_EQ(versions->status, OperationStatus::Success);
}

TEST_F(MorvaneDownload, EncryptedBundlesTransferHeaderAndData) {
    std::string data = Bytes(30000, 7);
    std::string hash = Md5Hex(data);
    auto header = EncodeBundleHeader(hash, static_cast<std::int64_t>(data.size()));
    // ServerFile would take size and hash from header and data together. An encrypted bundle is
    // described by its data alone, so the next lines replace the size and set the hash.
    auto info = ServerFile("enc_" + hash + ".ab", header + data, false);
    info.size = static_cast<std::int64_t>(data.size());
    info.hash = hash;
    info.encryption = true;
    EXPECT_EQ(info.fileLength(), static_cast<std::int64_t>(header.size() + data.size()));
    // The cut leaves a part that begins with the header and holds only some of the data. The
    // resumed transfer has to account for both to pass verification.
    server_->AddFault({FaultKind::CutAfter, info.bundle, 20000, 1});
    auto op = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return op->transfers()[0]->status() == DownloadStatus::Wait && op->transfers()[0]->attempts() == 1; }));
    nowMs_ += 1000;
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
    // The header stays in the saved file, so its length is fileLength() and not size.
    EXPECT_EQ(FileLength(info.savePath), info.fileLength());
    // A header that agrees with its data but not with the expected hash is refused.
    Download::MaxRetryTimes = 1;
    // The same length as the first bundle but other bytes, so the length check passes and only the
    // hash can tell them apart.
    std::string other = Bytes(30000, 9);
    auto forged = ServerFile("forged_" + hash + ".ab", EncodeBundleHeader(Md5Hex(other), static_cast<std::int64_t>(other.size())) + other, false);
    forged.size = static_cast<std::int64_t>(other.size());
    forged.hash = hash;
    forged.encryption = true;
    auto bad = DownloadAll({forged});
    ASSERT_TRUE(RunUntil([&] { return bad->isDone(); }));
    // The header matches its own data, so a check of the file against itself would accept it. The
    // comparison has to use the hash from the DownloadInfo.
    EXPECT_NE(bad->error.find("Download hash " + Md5Hex(other) + " mismatch to " + hash), std::string::npos) << bad->error;
    EXPECT_FALSE(FileExists(forged.savePath));
}

TEST_F(MorvaneDownload, CheckUpdateDownloadsAndAppliesChangedManifests) {
    WriteSource("Assets/A/a.txt", "one");
    WriteSource("Assets/S/s.txt", "slot");
    radav::pack::PackOptions v1;
    v1.timestamp = 100;
    v1.main.bundles = {{"a.ab", "Auto", {"Assets/A/a.txt"}, {}, false, true}};
    v1.slots = radav::pack::PackStream{"SlotsBuild", {{"s.ab", "Slots", {"Assets/S/s.txt"}, {}, false, false}}};
    Pack(v1);
    auto init = Versions::InitializeAsync();
    ASSERT_TRUE(RunUntil([&] { return init->isDone(); }));
    ASSERT_EQ(init->status, OperationStatus::Success) << init->error;
    Versions::VerifyMode = VerifyMode::Hash;
    // Same stamp on the server: nothing to do.
    auto same = Versions::CheckMainUpdateAsync();
    ASSERT_TRUE(RunUntil([&] { return same->isDone(); }));
    EXPECT_EQ(same->status, OperationStatus::Success) << same->error;
    EXPECT_EQ(same->downloadSize, 0);
    // A new build on the server only.
    WriteSource("Assets/A/a.txt", "two");
    // A copy of the first build, so only the timestamp and the text of a.txt differ between the
    // two.
    auto v2 = v1;
    v2.timestamp = 200;
    // Sends the built-in copy of the second build to a folder that is not used, so the client
    // still starts from the first build and can learn of the second only from the server.
    v2.builtInDir = root_ + "/unused";
    auto r2 = Pack(v2);
    auto check = Versions::CheckMainUpdateAsync();
    ASSERT_TRUE(RunUntil([&] { return check->isDone(); }));
    ASSERT_EQ(check->status, OperationStatus::Success) << check->error;
    // The size covers the changed manifest alone; bundles are not part of this check.
    EXPECT_EQ(check->downloadSize, r2.mainVersions.Get("Main")->size);
    auto download = check->DownloadAsync();
    ASSERT_TRUE(RunUntil([&] { return download->isDone(); }));
    ASSERT_EQ(download->status, OperationStatus::Success) << download->error;
    // Once the download is done, the new manifest is in use and the versions file on disk has the
    // new timestamp, so memory and disk agree.
    EXPECT_EQ(Versions::GetVersion("Main")->file, r2.mainVersions.Get("Main")->file);
    EXPECT_EQ(BuildVersions::Load(bundlesDir_ + "/versions.json").timestamp, 200);
    // The slots stream.
    auto slots = Versions::CheckSlotsUpdateAsync();
    ASSERT_TRUE(RunUntil([&] { return slots->isDone(); }));
    ASSERT_EQ(slots->status, OperationStatus::Success) << slots->error;
    EXPECT_GT(slots->slotsDownloadSize, 0);
    auto slotsDownload = slots->DownloadSlotsAsync();
    ASSERT_TRUE(RunUntil([&] { return slotsDownload->isDone(); }));
    ASSERT_EQ(slotsDownload->status, OperationStatus::Success) << slotsDownload->error;
    EXPECT_TRUE(Versions::GetVersion("SlotsBuild"));
    // The slots stream has its own timestamp, separate from the 200 of the main stream.
    EXPECT_EQ(Versions::SlotsTimestamp, 1);
    // The slots bundle comes from the slots address.
    auto size = Versions::GetDwonloadSizeWithGroup({"Slots"});
    ASSERT_TRUE(RunUntil([&] { return size->isDone(); }));
    ASSERT_EQ(size->changes.size(), 1u);
    // rfind with position 0 is a prefix test: the result is 0 only if the URL begins with the
    // slots address and the platform folder.
    EXPECT_EQ(size->changes[0].url.rfind(server_->StreamUrl("slots") + PathManager::PlatformName() + "/", 0), 0u);
    // A failing server gives the check's error.
    server_->AddFault({FaultKind::ServerError, "versions.json", 0, -1});
    Download::MaxRetryTimes = 1;
    auto failing = Versions::CheckMainUpdateAsync();
    ASSERT_TRUE(RunUntil([&] { return failing->isDone(); }));
    EXPECT_EQ(failing->status, OperationStatus::Failed);
    // The check passes on the plain transfer error, without the count, bundle and URL that a
    // DownloadFiles error puts before it.
    EXPECT_EQ(failing->error, "Download error: HTTP 500");
}

TEST_F(MorvaneDownload, HttpsVerifiesTheServer) {
    testsupport::TestAuthority authority;
    auto tlsServer = TlsServer(authority);
    ContentServer& tls = *tlsServer;
    auto data = Bytes(4000);
    auto info = ServerFile("tls_h.ab", data);
    info.url = tls.StreamUrl("main") + PathManager::PlatformName() + "/tls_h.ab";
    Download::MaxRetryTimes = 1;
    // Without the test authority the server is not trusted.
    auto refused = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return refused->isDone(); }));
    EXPECT_EQ(refused->status, OperationStatus::Failed);
    EXPECT_FALSE(FileExists(info.savePath));
    authority.WriteBundle(root_ + "/ca.pem");
    Download::SetCABundle(root_ + "/ca.pem");
    auto op = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    EXPECT_EQ(op->status, OperationStatus::Success) << op->error;
    EXPECT_EQ(ReadFile(info.savePath).value(), data);
    // The HTTPS server is local to the test and gone before TearDown runs, so its transfers are
    // cleared here, before it stops.
    Download::ClearAll();
    tls.Stop();
}

// A transfer over https never follows a redirect to plain http (unless the development modes
// allow it); a redirect that stays on https is followed.
TEST_F(MorvaneDownload, ARedirectFromHttpsToHttpIsRefused) {
    testsupport::TestAuthority authority;
    auto tlsServer = TlsServer(authority);
    ContentServer& tls = *tlsServer;
    authority.WriteBundle(root_ + "/ca.pem");
    Download::SetCABundle(root_ + "/ca.pem");
    Download::MaxRetryTimes = 1;
    const auto data = Bytes(3000);
    auto info = ServerFile("down_h.ab", data);
    const std::string plainUrl = info.url;  // the plain http server has the file too
    info.url = tls.StreamUrl("main") + PathManager::PlatformName() + "/down_h.ab";
    tls.AddRedirect("down_h.ab", plainUrl);
    // The refusal below depends on this switch being off.
    ASSERT_FALSE(Download::InsecureRedirectsAllowed());

    auto refused = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return refused->isDone(); }));
    EXPECT_EQ(refused->status, OperationStatus::Failed);
    EXPECT_NE(refused->error.find("Redirect from https to http refused"), std::string::npos) << refused->error;
    // Checking the log of the plain server shows that the redirect is refused before it is
    // followed, not after an answer has arrived.
    EXPECT_TRUE(RequestsFor("down_h.ab").empty()) << "the plain http server was reached";
    EXPECT_FALSE(FileExists(info.savePath));

    Download::SetInsecureRedirectsAllowed(true);
    auto allowed = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return allowed->isDone(); }));
    // The switch is global, so it is turned off again as soon as the transfer has ended, and the
    // https redirect below runs under the strict setting.
    Download::SetInsecureRedirectsAllowed(false);
    EXPECT_EQ(allowed->status, OperationStatus::Success) << allowed->error;
    EXPECT_EQ(ReadFile(info.savePath).value(), data);

    // https to https is followed.
    auto second = ServerFile("down_s.ab", data);
    // The file lies in the platform folder and not under elsewhere, so this address can succeed
    // only by way of the redirect.
    second.url = tls.StreamUrl("main") + "elsewhere/down_s.ab";
    tls.AddRedirect("elsewhere/down_s.ab", tls.StreamUrl("main") + PathManager::PlatformName() + "/down_s.ab");
    auto followed = DownloadAll({second});
    ASSERT_TRUE(RunUntil([&] { return followed->isDone(); }));
    EXPECT_EQ(followed->status, OperationStatus::Success) << followed->error;
    Download::ClearAll();
    tls.Stop();
}

}  // namespace

namespace {

TEST_F(MorvaneDownload, BundlesAreFetchedWhenLoadedWithAutomaticUpdate) {
    WriteSource("Assets/A/a.txt", "from the server");
    WriteSource("Assets/B/b.txt", "dependency");
    radav::pack::PackOptions o;
    o.bundleAutoUpdate = true;
    o.encryption = true;
    // a.ab names b.ab as a dependency, so loading a.txt has to fetch both bundles although only
    // one asset is requested.
    o.main.bundles = {{"b.ab", "Auto", {"Assets/B/b.txt"}, {}, false, false}, {"a.ab", "Auto", {"Assets/A/a.txt"}, {"b.ab"}, false, false}};
    auto r = Pack(o);
    auto init = Versions::InitializeAsync();
    ASSERT_TRUE(RunUntil([&] { return init->isDone(); }));
    Versions::VerifyMode = VerifyMode::Hash;
    // Asynchronous: both bundles come from the server, then the asset loads after the header.
    auto asset = Asset::LoadAsync("Assets/A/a.txt", engine::AssetType::Text);
    ASSERT_TRUE(RunUntil([&] { return asset->isDone(); }));
    ASSERT_EQ(asset->status, LoadableStatus::Loaded) << asset->error;
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(asset->asset)->text(), "from the server");
    EXPECT_TRUE(FileExists(bundlesDir_ + "/" + r.Find("b.ab")->file));
    EXPECT_TRUE(Versions::IsDownloaded("Assets/A/a.txt"));
    // Synchronous loads wait for their transfer too.
    DeleteFile(bundlesDir_ + "/" + r.Find("b.ab")->file);
    // Deleting the file is not enough: a bundle that is still loaded could serve the asset from
    // memory, so the loaded objects are dropped too.
    Loadable::ClearAll();
    // No frames are run between this call and the check, so the load itself has to complete the
    // transfer before it returns.
    auto sync = Asset::Load("Assets/B/b.txt", engine::AssetType::Text);
    ASSERT_EQ(sync->status, LoadableStatus::Loaded) << sync->error;
    // Without the switch the load is refused with the address.
    Loadable::ClearAll();
    DeleteFile(bundlesDir_ + "/" + r.Find("b.ab")->file);
    // Turned off only now, with the file deleted again, so that the load finds nothing on disk and
    // is not allowed to fetch it.
    Versions::BundleAutoUpdate = false;
    auto refused = Asset::Load("Assets/B/b.txt", engine::AssetType::Text);
    EXPECT_EQ(refused->status, LoadableStatus::FailedToLoad);
    EXPECT_EQ(refused->error, "未开启自动更新，找不到文件:" + Downloader::GetDownloadURL(r.Find("b.ab")->file));
}

}  // namespace

namespace {

TEST_F(MorvaneDownload, PausedTransfersKeepTheirPartAndResume) {
    auto data = Bytes(120000, 3);
    auto info = ServerFile("pause_h.ab", data);
    // Slows the transfer so that it is still running when the pause comes, after more than 20000
    // of its 120000 bytes.
    server_->AddFault({FaultKind::Throttle, "pause_h.ab", 200000, -1});
    auto op = DownloadAll({info});
    ASSERT_TRUE(RunUntil([&] { return op->transfers()[0]->downloadedBytes() > 20000; }));
    EXPECT_GT(Download::TotalBandwidth(), 0);
    op->Pause();
    // Waits until no transfer is running as well, because a part that is still being written would
    // make the length measured next unreliable.
    ASSERT_TRUE(RunUntil([&] { return op->transfers()[0]->status() == DownloadStatus::Wait && Download::RunningCount() == 0; }));
    auto held = FileLength(info.savePath + ".part");
    EXPECT_GT(held, 0);
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(Download::RunningCount(), 0);  // stays paused
    EXPECT_FALSE(op->isDone());
    op->UnPause();
    // The global pause holds everything back as well.
    Download::PauseAll();
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(Download::RunningCount(), 0);
    Download::UnPauseAll();
    ASSERT_TRUE(RunUntil([&] { return op->isDone(); }));
    ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
    EXPECT_EQ(ReadFile(info.savePath).value(), data);
    auto requests = RequestsFor("pause_h.ab");
    ASSERT_GE(requests.size(), 2u);
    // The last request starts exactly at the length measured during the pause. This shows that no
    // bytes were added while paused and none were thrown away.
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(held) + "-");
    EXPECT_EQ(op->transfers()[0]->attempts(), 1);  // a pause is not a failed attempt
}

}  // namespace
