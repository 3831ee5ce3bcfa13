// Voice files to and from a local HTTP server on 127.0.0.1 through the app's HTTP client, and
// the cache of downloaded messages in the engine's persistent folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "net/YarrowhallHttpClient.h"
#include "support/LogCapture.h"
#include "support/VoiceServer.h"
#include "voice/VoiceHttpTransfer.h"

#include "../../platform/engine/support/tsan_suppressions.cpp"

namespace {

using namespace Brindlecove::VoIP;
using Corlanix::Net::HttpData;
using Corlanix::Net::YarrowhallHttpClient;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Results are collected in two maps by request id: text answers and errors in one, byte bodies in
// the other. A failed request appears in the text map under "error:" followed by its id. The maps
// have no lock, which relies on the handlers running inside releaseMessage, called from the test's
// own thread.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        auto client = YarrowhallHttpClient::getInstance();
        client->ReceiveHttpHandler.Add([this](const std::string& id, const HttpData& data) {
            // std::get throws if the message holds the other alternative, so a result sent to the
            // wrong handler does not pass unnoticed.
            texts[id] = std::get<std::string>(data);
        });
        client->ReceiveHttpBytesHandler.Add([this](const std::string& id, const HttpData& data) {
            bytes[id] = std::get<Bytes>(data);
        });
    }
    void TearDown() override {
        auto client = YarrowhallHttpClient::getInstance();
        // The client is shared by the tests, so messages still waiting are delivered before the
        // handlers go. The handlers capture this fixture and must be cleared before it is
        // destroyed.
        client->releaseMessage();
        client->releaseMessage();
        client->ReceiveHttpHandler.Clear();
        client->ReceiveHttpBytesHandler.Clear();
        engine::Engine::Shutdown();
    }
    // Frames with the client's delivery until `id` has a result (10 s at most).
    bool StepUntil(const std::string& id) {
        // The limit is in real time because the server answers in real time, however much engine
        // time the steps add up to.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            // The engine is stepped first and the client's messages are released after it, so a
            // result that becomes ready in this frame can be seen in the same pass.
            engine::Engine::Get().Step(0.02f);
            YarrowhallHttpClient::getInstance()->releaseMessage();
            // Only the exact id counts. A test that expects a failure has to wait for "error:"
            // plus the id, since waiting for the plain id would use up the whole ten seconds and
            // return false.
            if (texts.count(id) || bytes.count(id)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    voicetest::VoiceServer server;
    std::map<std::string, std::string> texts;
    std::map<std::string, Bytes> bytes;
};

TEST_F(TransferTest, AddressesMapToCacheFilesByTheirMd5) {
    const fs::path folder = fs::path(engine::Application::persistentDataPath()) / "voice_cache";
    // This check has to come before the first ReadCache, because that call creates the folder even
    // when it finds nothing.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(VoiceHttpDownloader::ReadCache("http://a/1").has_value());
    EXPECT_TRUE(fs::is_directory(folder)) << "a first read makes the folder";
    // With the hash as the file name, the slashes and colons of an address never reach the file
    // system. The name has no extension either, which the search for temporary files below depends
    // on.
    EXPECT_EQ(VoiceHttpDownloader::GetCachePath("http://a/1"), (folder / ScriptFramework::Util::md5("http://a/1")).string());
    EXPECT_NE(VoiceHttpDownloader::GetCachePath("http://a/1"), VoiceHttpDownloader::GetCachePath("http://a/2"));

    const Bytes message{42, 5, 0, 0, 0, 0, 0, 0, 0, 16, 1, 2};
    VoiceHttpDownloader::WriteCache("http://a/1", &message);
    EXPECT_EQ(VoiceHttpDownloader::ReadCache("http://a/1"), message);
    EXPECT_FALSE(VoiceHttpDownloader::ReadCache("http://a/2").has_value());
    // One byte replaces twelve. If the old file were overwritten in place without being cut, its
    // last eleven bytes would still be read back.
    const Bytes shorter{1};
    VoiceHttpDownloader::WriteCache("http://a/1", &shorter);
    EXPECT_EQ(VoiceHttpDownloader::ReadCache("http://a/1"), shorter) << "a write replaces the whole file";
    // An empty body, an empty address and a null body are each ignored, so the file already stored
    // under the address survives them.
    const Bytes none;
    VoiceHttpDownloader::WriteCache("http://a/1", &none);
    VoiceHttpDownloader::WriteCache("", &message);
    VoiceHttpDownloader::WriteCache("http://a/1", nullptr);
    EXPECT_EQ(VoiceHttpDownloader::ReadCache("http://a/1"), shorter);
    EXPECT_FALSE(VoiceHttpDownloader::ReadCache("").has_value());
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().extension(), "") << "no temporary file stays behind";

    // A cache file that cannot be written (a folder in its place) is a warning, nothing more.
    fs::create_directories(VoiceHttpDownloader::GetCachePath("http://a/3"));
    nettest::LogCapture log;
    VoiceHttpDownloader::WriteCache("http://a/3", &message);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "[VoiceHttpDownloader] WriteCache failed: "), 1);
}

TEST_F(TransferTest, Base64BodiesDecodeAndOtherBodiesPassThrough) {
    struct Case {
        const char* what;
        // An absent input is passed to the decoder as a null pointer, and an absent output means
        // there is no content at all, which is different from an empty byte list.
        std::optional<Bytes> in;
        std::optional<Bytes> out;
    };
    // The first byte, 10, is also the line feed character. The stream must come back with that
    // byte in place, so trimming may affect only the text that is tried as Base64, never a body
    // that is passed through.
    const Bytes raw{10, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    // Only line breaks and blanks at the ends are trimmed. A body then has to be standard Base64
    // with full padding: "aGk" is too short by one character, "aGk=x===" has a pad in the middle,
    // and "-" and "_" are not in the alphabet. What does not qualify is returned unchanged, and a
    // blank body counts as none.
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
        {"blank", B(" \r\n\t "), std::nullopt},
        {"raw stream", raw, raw},
        {"line breaks around", B("\r\naGVsbG8=\n"), B("hello")},
        {"two pads", B("aGk="), B("hi")},
        {"no padding needed", B("aGV5"), B("hey")},
        {"bad padding", B("aGk=x==="), B("aGk=x===")},
        {"missing padding", B("aGk"), B("aGk")},
        {"url alphabet", B("a-_b"), B("a-_b")},
        {"inner break", B("aGVs\nbG8="), B("aGVs\nbG8=")},
    };
    for (const auto& c : cases) {
        auto got = VoiceHttpDownloader::DecodeBase64Content(c.in ? &*c.in : nullptr);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST_F(TransferTest, DownloadsComeAsBytesAndFailuresUnderTheirErrorId) {
    // The explicit length is needed because the second byte is zero. Without it the string would
    // end there and only one byte would be stored.
    server.Put("m1", std::string("\x2a\x00\x01", 3));
    VoiceHttpDownloader::GetBytes("get1", server.Url("/voice/m1"));
    ASSERT_TRUE(StepUntil("get1"));
    EXPECT_EQ(bytes["get1"], (Bytes{0x2a, 0, 1}));

    VoiceHttpDownloader::GetBytes("get2", server.Url("/base64/m1"));
    ASSERT_TRUE(StepUntil("get2"));
    // GetBytes delivers the body as it was sent, here "KgAB" between line breaks. Decoding is a
    // separate step that the receiver has to take.
    EXPECT_EQ(VoiceHttpDownloader::DecodeBase64Content(&bytes["get2"]), (Bytes{0x2a, 0, 1}));

    for (auto [id, path] : std::vector<std::pair<std::string, std::string>>{{"missing", "/voice/none"}, {"broken", "/fail"}}) {
        VoiceHttpDownloader::GetBytes(id, server.Url(path));
        ASSERT_TRUE(StepUntil("error:" + id)) << path;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix without fixing the rest of the message.
        EXPECT_EQ(texts["error:" + id].rfind("HttpClient error : ", 0), 0u) << texts["error:" + id];
    }
    // Here the connection itself fails and there is no HTTP status, yet the failure is reported
    // under the same kind of id as the 404 and 500 answers.
    VoiceHttpDownloader::GetBytes("refused", "http://127.0.0.1:1/voice/x");
    ASSERT_TRUE(StepUntil("error:refused"));
}

TEST_F(TransferTest, UploadsPutTheBodyAsAnOctetStream) {
    const Bytes message{10, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    VoiceHttpUploader::UploadFile("up", server.Url("/voice/m2"), &message);
    ASSERT_TRUE(StepUntil("up"));
    // The message is 11 bytes long and the server's reply repeats the size it received, so zero
    // bytes inside the message did not cut it short. The reply arrives as text under the upload's
    // id.
    EXPECT_EQ(texts["up"], "stored 11");
    EXPECT_EQ(server.File("m2"), std::string(message.begin(), message.end()));
    EXPECT_EQ(server.ContentTypes(), (std::vector<std::string>{"application/octet-stream"}));
}

TEST_F(TransferTest, EmptyArgumentsStartNothing) {
    const Bytes message{1};
    const Bytes empty;
    // Each of these calls lacks exactly one argument and has valid values for the rest, so every
    // check is tested by itself.
    VoiceHttpUploader::UploadFile("", server.Url("/voice/a"), &message);
    VoiceHttpUploader::UploadFile("x", "", &message);
    VoiceHttpUploader::UploadFile("x", server.Url("/voice/a"), &empty);
    VoiceHttpUploader::UploadFile("x", server.Url("/voice/a"), nullptr);
    VoiceHttpDownloader::GetBytes("", server.Url("/voice/a"));
    VoiceHttpDownloader::GetBytes("y", "");
    EXPECT_EQ(engine::WebRequest::PendingCount(), 0u);
    // Twenty more frames give a request that was started late, or an error message still waiting,
    // the chance to show up before the maps are checked.
    for (int i = 0; i < 20; ++i) {
        engine::Engine::Get().Step(0.02f);
        YarrowhallHttpClient::getInstance()->releaseMessage();
    }
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(server.Puts(), 0);
}

}  // namespace
