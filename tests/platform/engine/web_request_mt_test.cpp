// Web requests against a real HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/Debug.h"
#include "engine/WebRequest.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using engine::MultipartSection;
using engine::WebRequest;
using engine::WebRequestAsyncOperation;
using engine::WebRequestResult;

// Byte i is (i * 7 + i / 256) mod 256: byte 0 is 0, byte 1 is 7, byte 256 is 1. Each full block of
// 256 holds all byte values, zero and line breaks included, and neighbouring blocks differ, so a
// lost or repeated block shows up in a comparison.
std::string Payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces earlier content. The stream closes on return, so a request may read the file right
// after.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Constant, since server threads read it while the test thread compares with it.
const std::string kBytes = Payload(10240);

// Gives each test its own server, folder and gate. Requests complete only when the test calls
// Frame, which stands in for the engine's frame loop, so a test decides when completion handlers
// may run.
class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        WebRequest::SetCABundle("");
        dir_ = fs::temp_directory_path() / ("radav-web-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The routes are in place before the server starts to answer.
        AddRoutes(local_.server());
        local_.Start();
    }

    // The order matters: opening the gate frees handlers that still wait in it, the client then
    // drops its transfers, and only then is the server stopped. With the gate shut, stopping could
    // wait on a handler that never returns.
    void TearDown() override {
        gate_.Open();
        WebRequest::Shutdown();
        local_.Stop();
        fs::remove_all(dir_);
    }

    void AddRoutes(httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "a");
            res.set_header("X-Multi", "one");
            // set_header adds a second line of the same name instead of replacing the first. The
            // client is expected to join the two as "one, two".
            res.set_header("X-Multi", "two");
            res.set_content("hello world", "text/plain");
        });
        s.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBytes, "application/octet-stream");
        });
        s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Custom") + "|" + req.get_header_value("Accept"), "text/plain");
        });
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Method", req.method);
            res.set_header("X-Seen-Type", req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>");
            res.set_content(req.body, "application/octet-stream");
        };
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            // The library keeps the parts in a multimap sorted by name, so the lines come out in
            // name order and not in the order of sending.
            for (const auto& [key, part] : req.files) {
                out += part.name + "|" + part.filename + "|" + part.content_type + "|" + part.content + "\n";
            }
            res.set_content(out, "text/plain");
        });
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("status body", "text/plain");
        });
        // Counts down by one per hop: /redirect/2 leads to /redirect/1, then to /redirect/0, which
        // answers "arrived".
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) res.set_content("arrived", "text/plain");
            else res.set_redirect("/redirect/" + std::to_string(left - 1));
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            gate_.Wait();
            res.set_content("late", "text/plain");
        });
        // 2000 bytes: the first half at once, the rest once the gate opens.
        s.Get("/half", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The provider is called again with the offset reached so
                                         // far. The first call sends 1000 bytes at once; the call
                                         // at offset 1000 waits, which leaves the client at
                                         // exactly half of the declared length.
                                         if (offset >= 1000) gate_.Wait();
                                         std::string chunk(1000, offset == 0 ? 'a' : 'b');
                                         sink.write(chunk.data(), chunk.size());
                                         return true;
                                     });
        });
        s.Post("/hold", [this](const httplib::Request& req, httplib::Response& res) {
            // The library has read the whole body before it calls the handler, so the upload can
            // finish while the answer is held back here.
            gate_.Wait();
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
        s.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            // The target is a real path in the test's folder, so a client that followed the
            // redirect would find the file.
            res.set_redirect("file://" + (dir_ / "secret.txt").string());
        });
        // Declares 100,000,000,000 bytes and sends a little at a time, for as long as it is read.
        s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100'000'000'000ull, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                         // write returns false once the client has gone, and
                                         // returning that ends the provider. Without it the server
                                         // would go on sending after a refused transfer.
                                         return sink.write(kBytes.data(), kBytes.size());
                                     });
        });
        // A chunked body without end (it stops when the client stops reading).
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                // A chunked answer declares no length, so the client can find out that it is too
                // long only by counting what arrives.
                return sink.write(kBytes.data(), kBytes.size());
            });
        });
        // Serves kBytes; the server answers "Range: bytes=N-" with 206 and the tail.
        s.Get("/range", [](const httplib::Request&, httplib::Response& res) {
            // The handler does not look at the range: the library cuts the 206 answer out of the
            // full content.
            res.set_content(kBytes, "application/octet-stream");
        });
    }

    // Runs frames (pumping as the engine does) until the operation completes. Completion must
    // only ever come from inside a pump, on this thread.
    void PumpUntilDone(const std::shared_ptr<WebRequestAsyncOperation>& operation) {
        // Turns a request that hangs into a failed test after ten seconds. The steady clock is not
        // moved by changes to the system time.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!operation->isDone() && std::chrono::steady_clock::now() < limit) {
            Frame();
            if (!operation->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ASSERT returns from this helper only, so the calling test goes on and its own checks
        // still run.
        ASSERT_TRUE(operation->isDone()) << "request did not complete";
    }

    void Frame() {
        // True just while PumpCompleted runs, so a completion handler can tell whether it was
        // called from inside a pump.
        inPump_ = true;
        WebRequest::PumpCompleted();
        inPump_ = false;
    }

    // Sends, checks that completion arrives on this thread inside a pump, and waits for it.
    std::shared_ptr<WebRequest> Run(const std::shared_ptr<WebRequest>& request) {
        auto operation = request->SendWebRequest();
        // Holds however fast the server answers, because a result becomes visible in a pump and
        // none has run since sending.
        EXPECT_FALSE(request->isDone());
        bool completed = false;
        const auto self = std::this_thread::get_id();
        // The test's thread id is captured by value and compared inside the handler, so a call
        // from the transfer thread would be reported.
        operation->AddCompletedHandler([&, self](engine::AsyncOperation&) {
            completed = true;
            EXPECT_TRUE(inPump_) << "completed outside the engine's pump";
            EXPECT_EQ(std::this_thread::get_id(), self) << "completed off the main thread";
            EXPECT_TRUE(request->isDone());
        });
        PumpUntilDone(operation);
        EXPECT_TRUE(completed);
        // The operation must lead back to the same request object, which code that keeps just the
        // operation depends on.
        EXPECT_EQ(operation->webRequest(), request);
        return request;
    }

    template <class Predicate>
    bool PumpUntil(Predicate predicate) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    testsupport::LocalServer<> local_;
    testsupport::Gate gate_;
    fs::path dir_;
    bool inPump_ = false;
};

// ---------------------------------------------------------------------------------------------
// Results and errors

TEST(WebAddress, OnlyHttpAndHttpsPrefixesCount) {
    const struct {
        const char* url;
        bool web;
    } cases[] = {{"http://a.example/x", true}, {"https://a.example", true}, {"http://", true},
                 {"HTTP://a.example", false}, {"file:///data/a.mp4", false}, {"/data/a.mp4", false},
                 {"http:/a.example", false}, {" https://a.example", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(engine::IsWebAddress(c.url), c.web) << c.url;
}

TEST_F(WebRequestTest, GetDeliversBodyStatusAndHeadersOnTheMainThread) {
    auto request = Run(WebRequest::Get(local_.Url("/hello")));
    EXPECT_EQ(request->result(), WebRequestResult::Success);
    EXPECT_EQ(request->responseCode(), 200);
    EXPECT_EQ(request->statusText(), "OK");
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->text(), "hello world");
    // Header names are looked up without regard to case: the server sent "X-Test", and
    // "CONTENT-TYPE" below works in the same way.
    EXPECT_EQ(request->GetResponseHeader("x-test"), "a");
    EXPECT_EQ(request->GetResponseHeader("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(request->GetResponseHeader("X-Multi"), "one, two");
    EXPECT_TRUE(request->HasResponseHeader("content-length"));
    EXPECT_FALSE(request->HasResponseHeader("X-Absent"));
    // An absent header also reads as an empty string, so HasResponseHeader is the way to tell it
    // from one with an empty value.
    EXPECT_EQ(request->GetResponseHeader("X-Absent"), "");
    EXPECT_FLOAT_EQ(request->downloadProgress(), 1.0f);
    // "hello world" has 11 bytes.
    EXPECT_EQ(request->downloadedBytes(), 11u);
    EXPECT_EQ(WebRequest::PendingCount(), 0u);
}

TEST_F(WebRequestTest, BinaryBodyArrivesByteForByte) {
    auto request = Run(WebRequest::Get(local_.Url("/bytes")));
    ASSERT_EQ(request->result(), WebRequestResult::Success);
    // Has to be an ASSERT: std::equal below reads kBytes.size() elements from the body and would
    // run past a shorter one.
    ASSERT_EQ(request->data().size(), kBytes.size());
    EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), request->data().begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(WebRequestTest, ResultKinds) {
    // A port that was free a moment ago: nothing listens there.
    const int closedPort = testsupport::ClosedPort();
    ASSERT_NE(closedPort, 0);
    struct Case {
        std::string url;
        WebRequestResult result;
        long code;
        std::string error;
    };
    // An empty error in a case means that its wording is not compared. For results other than
    // Success the loop still requires some message. A code of 0 means that no HTTP answer came.
    const std::vector<Case> cases = {
        {local_.Url("/status/204"), WebRequestResult::Success, 204, ""},
        {local_.Url("/status/404"), WebRequestResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
        {local_.Url("/status/500"), WebRequestResult::ProtocolError, 500, "HTTP/1.1 500 Internal Server Error"},
        {local_.Url("/status/400"), WebRequestResult::ProtocolError, 400, "HTTP/1.1 400 Bad Request"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", WebRequestResult::ConnectionError, 0,
         "Cannot connect to destination host"},
        {"gopher://127.0.0.1/x", WebRequestResult::ConnectionError, 0, ""},
        {"", WebRequestResult::ConnectionError, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = Run(WebRequest::Get(c.url));
        EXPECT_EQ(request->result(), c.result) << engine::ToString(request->result()) << " " << request->error();
        EXPECT_EQ(request->responseCode(), c.code);
        if (!c.error.empty()) {
            EXPECT_EQ(request->error(), c.error);
        }
        if (c.result != WebRequestResult::Success) {
            EXPECT_FALSE(request->error().empty());
        }
    }
    // An error status keeps the server's body readable.
    auto missing = Run(WebRequest::Get(local_.Url("/status/404")));
    EXPECT_EQ(missing->text(), "status body");
}

TEST_F(WebRequestTest, RequestHeadersReachTheServerAndBadOnesAreRefused) {
    auto request = WebRequest::Get(local_.Url("/headers"));
    // Set twice with different capitals: one header must remain, with the later value, or the
    // server would see two lines.
    request->SetRequestHeader("X-Custom", "first");
    request->SetRequestHeader("x-custom", "second");  // same name in other letters replaces it
    request->SetRequestHeader("Accept", "text/x-test");
    EXPECT_EQ(request->GetRequestHeader("X-CUSTOM"), "second");
    Run(request);
    EXPECT_EQ(request->text(), "second|text/x-test");

    auto bad = WebRequest::Get(local_.Url("/headers"));
    // A line break would end this header and start another, so the setter refuses it before
    // anything is sent. The name is held to the same rule, and may be neither empty nor contain a
    // colon, which separates name from value.
    EXPECT_THROW(bad->SetRequestHeader("X-Evil", "a\r\nX-Injected: 1"), std::invalid_argument);
    EXPECT_THROW(bad->SetRequestHeader("X-Evil\n", "a"), std::invalid_argument);
    EXPECT_THROW(bad->SetRequestHeader("", "a"), std::invalid_argument);
    EXPECT_THROW(bad->SetRequestHeader("A:B", "a"), std::invalid_argument);
    EXPECT_THROW(bad->SetTimeout(-1), std::invalid_argument);
    EXPECT_THROW(bad->SetRedirectLimit(-1), std::invalid_argument);
    // The content type also ends up in a header, so Post checks it in the same way.
    EXPECT_THROW(WebRequest::Post(local_.Url("/echo"), "x", "text/plain\r\nX-Injected: 1"), std::invalid_argument);
}

TEST_F(WebRequestTest, ASentRequestRefusesChangesAndASecondSend) {
    auto request = WebRequest::Get(local_.Url("/hello"));
    auto operation = request->SendWebRequest();
    // A sent request belongs to the transfer until it ends, so a second send or a changed setting
    // is a std::logic_error: the call is wrong at this time, whatever its value.
    EXPECT_THROW(request->SendWebRequest(), std::logic_error);
    EXPECT_THROW(request->SendBlocking(), std::logic_error);
    EXPECT_THROW(request->SetRequestHeader("X-Late", "1"), std::logic_error);
    EXPECT_THROW(request->SetTimeout(5), std::logic_error);
    EXPECT_THROW(request->SetDownloadToFile((dir_ / "x").string()), std::logic_error);
    // The refused calls must leave the running transfer as it was, so it still completes normally.
    PumpUntilDone(operation);
    EXPECT_EQ(request->text(), "hello world");
}

// ---------------------------------------------------------------------------------------------
// Methods and bodies

TEST_F(WebRequestTest, PostAndPutSendTheirBodyAndContentType) {
    struct Case {
        std::shared_ptr<WebRequest> request;
        std::string method;
        std::string seenType;
    };
    // The explicit length of 4 keeps the zero byte and what follows it; a plain literal would stop
    // after "a". A body cut at a zero byte would fail the echo comparison.
    const std::string binary = std::string("a\0b\xff", 4) + Payload(3000);
    std::vector<Case> cases;
    cases.push_back({WebRequest::Post(local_.Url("/echo"), "k=v&x=1", "application/x-www-form-urlencoded"), "POST",
                     "application/x-www-form-urlencoded"});
    cases.push_back({WebRequest::Post(local_.Url("/echo"), binary, ""), "POST", "<none>"});
    cases.push_back({WebRequest::Put(local_.Url("/echo"), binary), "PUT", "application/octet-stream"});
    cases.push_back({WebRequest::Put(local_.Url("/echo"), "{}", "application/json"), "PUT", "application/json"});
    // An empty body is still a POST with its type, and its upload progress must read 1 and not the
    // result of dividing by zero.
    cases.push_back({WebRequest::Post(local_.Url("/echo"), "", "text/plain"), "POST", "text/plain"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.seenType);
        Run(c.request);
        EXPECT_EQ(c.request->result(), WebRequestResult::Success) << c.request->error();
        EXPECT_EQ(c.request->GetResponseHeader("X-Method"), c.method);
        EXPECT_EQ(c.request->GetResponseHeader("X-Seen-Type"), c.seenType);
        EXPECT_EQ(c.request->text(), c.request->uploadData());
        EXPECT_FLOAT_EQ(c.request->uploadProgress(), 1.0f);
    }
}

TEST_F(WebRequestTest, MultipartFormCarriesFieldsFilesAndUnnamedSections) {
    // Holds a line that looks like a boundary and a zero byte: 7 + 16 + 1 + 3 = 27 bytes. A server
    // that split or cut the part at either would return something else.
    const std::string fileBytes = std::string("line1\r\n--not-a-boundary\0end", 27);
    auto request = WebRequest::Post(local_.Url("/form"),
                                    {MultipartSection::Field("user", "42"),
                                     MultipartSection::File("txt", fileBytes, "20260101.txt", "multipart/form-data"),
                                     MultipartSection::Data("", "a=1&b=2"),
                                     MultipartSection::File("evil", "x", "a\"b\r\nc.txt", "text/plain")});
    // The boundary is chosen when the request is built, so the header can be read before sending.
    EXPECT_EQ(request->GetRequestHeader("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    Run(request);
    ASSERT_EQ(request->result(), WebRequestResult::Success) << request->error();
    const std::string seen = request->text();
    // The form route prints name|filename|type|content, so a plain field has two empty places
    // between its name and its value.
    EXPECT_NE(seen.find("user|||42\n"), std::string::npos) << seen;
    // The part's own type is passed on as given, even when it looks like the type of a whole form.
    EXPECT_NE(seen.find("txt|20260101.txt|multipart/form-data|" + fileBytes + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("||application/octet-stream|a=1&b=2\n"), std::string::npos) << seen;
    // A quote or line break in a name can never break out of its header.
    EXPECT_NE(seen.find("evil|a%22b%0D%0Ac.txt|text/plain|x\n"), std::string::npos) << seen;
}

TEST_F(WebRequestTest, AMultipartBodyIsItsSectionsInOrderByteForByte) {
    // One MiB, so the body does not fit in a single small write and has to be sent in several
    // pieces without gaps.
    const std::string big = Payload(1 << 20);
    auto request = WebRequest::Post(local_.Url("/form"), {MultipartSection::Field("appId", "7"),
                                                          MultipartSection::File("file", big, "x.bin"),
                                                          MultipartSection::Data("raw", "k", "")});
    const std::string type = request->GetRequestHeader("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u);
    // The boundary differs between requests, so the expected body is built from the one announced
    // in the header.
    const std::string b = type.substr(prefix.size());
    // Each section begins with "--" and the boundary, and a blank line separates its headers from
    // its content. The section with an empty type has no Content-Type line, and the closing
    // boundary ends in a further "--".
    const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"appId\"\r\n\r\n7\r\n" + "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 big + "\r\n" + "--" + b + "\r\nContent-Disposition: form-data; name=\"raw\"\r\n\r\nk\r\n" + "--" +
                                 b + "--\r\n";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies of a megabyte on a
    // mismatch.
    EXPECT_TRUE(request->uploadData() == expected) << "the body as built";
    Run(request);
    ASSERT_EQ(request->result(), WebRequestResult::Success) << request->error();
    // The three names are already in alphabetical order, so the server's sorted parts come out in
    // the order sent.
    EXPECT_TRUE(request->text() == "appId|||7\nfile|x.bin|application/octet-stream|" + big + "\nraw|||k\n")
        << "the sections as the server read them";
    EXPECT_TRUE(request->uploadData() == expected) << "kept after sending";
}

TEST_F(WebRequestTest, ABodyBeingSentOutlivesItsDisposedRequest) {
    // Four MiB, so that the body is likely still on its way out when the next lines dispose of the
    // request. The transfer must then hold the bytes itself, or it would read freed memory.
    auto request = WebRequest::Post(local_.Url("/hold"), Payload(4 << 20), "application/octet-stream");
    auto operation = request->SendWebRequest();
    request->Dispose();
    EXPECT_TRUE(request->uploadData().empty()) << "released by the request";
    // Drops the test's own reference as well. The operation must still complete without it.
    request.reset();
    // Lets the /hold handler finish, so that it does not occupy the server any longer.
    gate_.Open();
    PumpUntilDone(operation);
    // A second body, sent whole while the first transfer winds down.
    auto next = Run(WebRequest::Post(local_.Url("/echo"), Payload(1 << 20), "application/octet-stream"));
    EXPECT_EQ(next->text().size(), std::size_t{1} << 20);
}

TEST_F(WebRequestTest, HeadGivesHeadersWithoutBody) {
    auto request = Run(WebRequest::Head(local_.Url("/bytes")));
    EXPECT_EQ(request->result(), WebRequestResult::Success);
    EXPECT_EQ(request->responseCode(), 200);
    // The header gives the 10240 bytes that a GET would return, although no body follows. A client
    // that waited for them would hang until its limit.
    EXPECT_EQ(request->GetResponseHeader("Content-Length"), std::to_string(kBytes.size()));
    EXPECT_TRUE(request->data().empty());
}

// ---------------------------------------------------------------------------------------------
// Redirects and time-outs

TEST_F(WebRequestTest, RedirectLimit) {
    struct Case {
        int hops;
        int limit;
        WebRequestResult result;
        long code;
        std::string body;
    };
    // With three hops and a limit of 2, the redirects from /3 and /2 are followed and the one from
    // /1 is refused, so the code is the 302 of that last answer. A limit of 0 is different:
    // nothing is followed, and the 302 counts as a success.
    const std::vector<Case> cases = {
        {1, 0, WebRequestResult::Success, 302, ""},  // not followed: the redirect answer is the result
        {3, 3, WebRequestResult::Success, 200, "arrived"},
        {3, 2, WebRequestResult::ConnectionError, 302, ""},
        {5, WebRequest::kDefaultRedirectLimit, WebRequestResult::Success, 200, "arrived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("hops " + std::to_string(c.hops) + " limit " + std::to_string(c.limit));
        auto request = WebRequest::Get(local_.Url("/redirect/" + std::to_string(c.hops)));
        // Skipped for the default value, so that case tests what a request does when the limit was
        // not set at all.
        if (c.limit != WebRequest::kDefaultRedirectLimit) request->SetRedirectLimit(c.limit);
        Run(request);
        EXPECT_EQ(request->result(), c.result) << request->error();
        EXPECT_EQ(request->responseCode(), c.code);
        // An empty body in a case means that it is not compared, not that the answer must be
        // empty.
        if (!c.body.empty()) {
            EXPECT_EQ(request->text(), c.body);
        }
        if (c.code == 200) {
            EXPECT_FALSE(request->HasResponseHeader("Location"));  // only the final answer's headers
        }
        if (c.result == WebRequestResult::ConnectionError) {
            EXPECT_EQ(request->error(), "Redirect limit exceeded");
        }
    }
    // A HEAD probe that does not follow reads the target from the Location header.
    auto probe = WebRequest::Head(local_.Url("/redirect/2"));
    probe->SetRedirectLimit(0);
    Run(probe);
    EXPECT_EQ(probe->responseCode(), 302);
    // The Location value comes back as the server wrote it, a path without a host, and the lookup
    // ignores case.
    EXPECT_EQ(probe->GetResponseHeader("location"), "/redirect/1");
}

TEST_F(WebRequestTest, TimeoutEndsASlowRequestAsConnectionError) {
    auto request = WebRequest::Get(local_.Url("/slow"));
    // The gate stays shut, so the time-out alone can end this request, and it must do so within
    // the ten seconds that PumpUntilDone allows.
    request->SetTimeout(1);
    EXPECT_EQ(request->timeout(), 1);
    Run(request);
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->error(), "Request timeout");
}

// ---------------------------------------------------------------------------------------------
// Progress, abort and shutdown

TEST_F(WebRequestTest, DownloadProgressFollowsTheBodyAndReachesOne) {
    auto request = WebRequest::Get(local_.Url("/half"));
    EXPECT_FLOAT_EQ(request->downloadProgress(), 0.0f);
    auto operation = request->SendWebRequest();
    // An exact count can be waited for because the server holds the second half back at the gate,
    // so the number stays at 1000 until the test opens it.
    ASSERT_TRUE(PumpUntil([&] { return request->downloadedBytes() == 1000; }));
    // One more frame before the values are compared, so that the operation's progress has been
    // through a pump since the count was reached. 1000 of 2000 bytes is 0.5.
    Frame();
    EXPECT_FLOAT_EQ(request->downloadProgress(), 0.5f);
    EXPECT_FLOAT_EQ(operation->progress(), 0.5f);
    EXPECT_FALSE(request->isDone());
    EXPECT_FALSE(operation->isDone());
    gate_.Open();
    PumpUntilDone(operation);
    EXPECT_EQ(request->result(), WebRequestResult::Success);
    EXPECT_EQ(request->text(), std::string(1000, 'a') + std::string(1000, 'b'));
    EXPECT_FLOAT_EQ(request->downloadProgress(), 1.0f);
    EXPECT_FLOAT_EQ(operation->progress(), 1.0f);
}

TEST_F(WebRequestTest, UploadProgressReachesOneWhileTheAnswerIsPending) {
    const std::string body = Payload(300000);
    auto request = WebRequest::Post(local_.Url("/hold"), body, "application/octet-stream");
    EXPECT_FLOAT_EQ(request->uploadProgress(), 0.0f);
    auto operation = request->SendWebRequest();
    // The answer is held at the gate, so progress of exactly 1 can come only from the upload and
    // not from the request having finished.
    ASSERT_TRUE(PumpUntil([&] { return request->uploadProgress() == 1.0f; }));
    EXPECT_FALSE(request->isDone());
    gate_.Open();
    PumpUntilDone(operation);
    // The route answers with the size of the body it received, so this reads "300000" when nothing
    // was lost.
    EXPECT_EQ(request->text(), std::to_string(body.size()));
    // Nothing to upload reads as all uploaded.
    EXPECT_FLOAT_EQ(WebRequest::Get(local_.Url("/hello"))->uploadProgress(), 1.0f);
}

TEST_F(WebRequestTest, AbortEndsTheRequestAtOnceAndCompletesItsOperationNextFrame) {
    auto request = WebRequest::Get(local_.Url("/slow"));
    auto operation = request->SendWebRequest();
    Frame();
    request->Abort();
    // Abort settles the request at once, but its operation waits for the next pump. This keeps the
    // rule that completion handlers run only inside a frame.
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->error(), "Request aborted");
    EXPECT_FALSE(operation->isDone());
    Frame();
    EXPECT_TRUE(operation->isDone());
    request->Abort();  // harmless once done
    EXPECT_EQ(request->error(), "Request aborted");

    // Aborted before sending: the operation still completes, with the same error.
    auto early = WebRequest::Get(local_.Url("/hello"));
    early->Abort();
    // Sending after an abort does not throw. The operation still completes, so code that waits for
    // it is not left hanging.
    auto earlyOperation = early->SendWebRequest();
    PumpUntilDone(earlyOperation);
    EXPECT_EQ(early->error(), "Request aborted");

    // A finished request keeps its result.
    auto finished = Run(WebRequest::Get(local_.Url("/hello")));
    finished->Abort();
    // An abort after the end must not replace a good result by an error, nor drop the body.
    EXPECT_EQ(finished->result(), WebRequestResult::Success);
    EXPECT_EQ(finished->text(), "hello world");
}

TEST_F(WebRequestTest, DisposeAbortsAndReleasesTheBody) {
    auto request = Run(WebRequest::Get(local_.Url("/bytes")));
    request->Dispose();
    // Dispose gives up the memory of the body but keeps the result, which can still be asked for.
    EXPECT_TRUE(request->data().empty());
    EXPECT_EQ(request->result(), WebRequestResult::Success);

    auto running = WebRequest::Get(local_.Url("/slow"));
    auto operation = running->SendWebRequest();
    running->Dispose();
    // Disposing a running request works as an abort, so its operation completes through the pump
    // as well.
    EXPECT_EQ(running->error(), "Request aborted");
    PumpUntilDone(operation);
}

TEST_F(WebRequestTest, ShutdownDropsRunningRequestsWithoutCompletingThem) {
    auto request = WebRequest::Get(local_.Url("/slow"));
    auto operation = request->SendWebRequest();
    bool completed = false;
    // Unlike after an abort, this handler must not run: Shutdown settles the request but discards
    // its operation.
    operation->AddCompletedHandler([&](engine::AsyncOperation&) { completed = true; });
    WebRequest::Shutdown();
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->error(), "Request aborted");
    EXPECT_EQ(WebRequest::PendingCount(), 0u);
    // A frame after the shutdown would deliver a completion that was still queued, so it must find
    // nothing.
    Frame();
    EXPECT_FALSE(completed);
    // The transfer thread starts again for the next request.
    EXPECT_EQ(Run(WebRequest::Get(local_.Url("/hello")))->text(), "hello world");
}

TEST_F(WebRequestTest, AFailingCompletionHandlerIsLoggedAndOthersStillComplete) {
    std::vector<std::string> logged;
    // Collects only messages of the exception type, because other log output would upset the count
    // below.
    int id = engine::Debug::AddMessageHandler([&](engine::LogType type, const std::string& message, const std::string&) {
        if (type == engine::LogType::Exception) logged.push_back(message);
    });
    auto first = WebRequest::Get(local_.Url("/hello"));
    auto second = WebRequest::Get(local_.Url("/bytes"));
    auto firstOperation = first->SendWebRequest();
    auto secondOperation = second->SendWebRequest();
    // The exception is thrown inside PumpCompleted, which must catch and log it. If it escaped, it
    // would end the frame loop and could keep the second request from completing.
    firstOperation->AddCompletedHandler([](engine::AsyncOperation&) { throw std::runtime_error("handler failed"); });
    bool secondCompleted = false;
    secondOperation->AddCompletedHandler([&](engine::AsyncOperation&) { secondCompleted = true; });
    PumpUntilDone(firstOperation);
    PumpUntilDone(secondOperation);
    // The handler writes to a local vector, so it is removed before that vector goes out of scope.
    engine::Debug::RemoveMessageHandler(id);
    EXPECT_TRUE(secondCompleted);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("handler failed"), std::string::npos);
}

TEST_F(WebRequestTest, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
    std::vector<std::shared_ptr<WebRequest>> requests;
    std::vector<std::shared_ptr<WebRequestAsyncOperation>> operations;
    for (int i = 0; i < 24; ++i) {
        // The bodies differ in text and length, from 6 bytes for the first to "body-23" and 11500
        // bytes for the last, so an answer given to the wrong request is noticed.
        requests.push_back(WebRequest::Post(local_.Url("/echo"), "body-" + std::to_string(i) + Payload(i * 500), "text/plain"));
        operations.push_back(requests.back()->SendWebRequest());
    }
    // Waiting for one operation pumps the others too, so they may complete in whatever order the
    // answers arrive.
    for (auto& operation : operations) PumpUntilDone(operation);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(requests[i]->result(), WebRequestResult::Success) << requests[i]->error();
        EXPECT_EQ(requests[i]->text(), requests[i]->uploadData());
    }
}

// The transfer thread hands each finished transfer's curl handle to the next one: nothing of a
// request (method, body, headers, redirect rule, file, error) may show in the one after it.
TEST_F(WebRequestTest, EachRequestInARowCarriesOnlyItsOwnSettings) {
    const int closedPort = testsupport::ClosedPort();
    ASSERT_NE(closedPort, 0);
    const fs::path file = dir_ / "first.bin";
    // `make` builds the request when the step runs, since a request can be sent only once and the
    // steps run twice. `check` then looks at the finished request.
    struct Step {
        std::string name;
        std::function<std::shared_ptr<WebRequest>()> make;
        std::function<void(WebRequest&)> check;
    };
    // The order is part of the test: a step that sets something is followed by one that would fail
    // if the setting stayed, such as a HEAD before a GET with a body, or a file download before
    // one into memory.
    const std::vector<Step> steps = {
        {"POST with a type, a header, a time-out and no redirects",
         [&] {
             auto r = WebRequest::Post(local_.Url("/echo"), "abc", "text/x-one");
             r->SetRequestHeader("X-Custom", "one");
             r->SetTimeout(5);
             // The limit of 0 would stop the redirect step two places further on if it were not
             // reset.
             r->SetRedirectLimit(0);
             return r;
         },
         [](WebRequest& r) {
             EXPECT_EQ(r.GetResponseHeader("X-Method"), "POST");
             EXPECT_EQ(r.GetResponseHeader("X-Seen-Type"), "text/x-one");
             EXPECT_EQ(r.text(), "abc");
         }},
        {"GET without the header", [&] { return WebRequest::Get(local_.Url("/headers")); },
         [](WebRequest& r) {
             EXPECT_EQ(r.responseCode(), 200);
             // The left side is empty because the custom header of the POST before must be gone.
             // The right side is the Accept value that libcurl sends by itself.
             EXPECT_EQ(r.text(), "|*/*");
         }},
        {"redirects followed again", [&] { return WebRequest::Get(local_.Url("/redirect/2")); },
         [](WebRequest& r) { EXPECT_EQ(r.text(), "arrived"); }},
        {"HEAD", [&] { return WebRequest::Head(local_.Url("/hello")); },
         [](WebRequest& r) {
             EXPECT_EQ(r.responseCode(), 200);
             EXPECT_EQ(r.GetResponseHeader("X-Test"), "a");
             EXPECT_TRUE(r.data().empty());
         }},
        {"GET with a body again", [&] { return WebRequest::Get(local_.Url("/hello")); },
         [](WebRequest& r) { EXPECT_EQ(r.text(), "hello world"); }},
        {"PUT", [&] { return WebRequest::Put(local_.Url("/echo"), "xyz"); },
         [](WebRequest& r) {
             EXPECT_EQ(r.GetResponseHeader("X-Method"), "PUT");
             EXPECT_EQ(r.text(), "xyz");
         }},
        {"POST after PUT, without a type", [&] { return WebRequest::Post(local_.Url("/echo"), "p", ""); },
         [](WebRequest& r) {
             EXPECT_EQ(r.GetResponseHeader("X-Method"), "POST");
             EXPECT_EQ(r.GetResponseHeader("X-Seen-Type"), "<none>");
             EXPECT_EQ(r.text(), "p");
         }},
        {"no redirects", [&] {
             auto r = WebRequest::Get(local_.Url("/redirect/1"));
             r->SetRedirectLimit(0);
             return r;
         },
         [](WebRequest& r) { EXPECT_EQ(r.responseCode() / 100, 3); }},
        {"into a file", [&] {
             auto r = WebRequest::Get(local_.Url("/bytes"));
             r->SetDownloadToFile(file.string());
             return r;
         },
         [&](WebRequest& r) {
             EXPECT_TRUE(r.data().empty());
             EXPECT_TRUE(ReadFile(file) == kBytes);
         }},
        {"into memory, the file left alone", [&] { return WebRequest::Get(local_.Url("/hello")); },
         [&](WebRequest& r) {
             EXPECT_EQ(r.text(), "hello world");
             // If the file were still the target, it would now hold "hello world" instead of the
             // earlier download.
             EXPECT_TRUE(ReadFile(file) == kBytes);
         }},
        {"a refused connection", [&] { return WebRequest::Get("http://127.0.0.1:" + std::to_string(closedPort) + "/x"); },
         [](WebRequest& r) {
             EXPECT_EQ(r.result(), WebRequestResult::ConnectionError);
             EXPECT_EQ(r.error(), "Cannot connect to destination host");
         }},
        {"a good one after the failure", [&] { return WebRequest::Get(local_.Url("/status/204")); },
         [](WebRequest& r) {
             EXPECT_EQ(r.responseCode(), 204);
             // The error text of the refused connection must not stay behind in a request that
             // succeeded.
             EXPECT_TRUE(r.error().empty());
         }},
    };
    // Twice, so that every step also follows the last one.
    for (int round = 0; round < 2; ++round) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            auto request = Run(step.make());
            // The refused connection is the one step meant to fail. The 302 answer of the "no
            // redirects" step counts as a success too.
            if (step.name != "a refused connection") {
                EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
            }
            step.check(*request);
        }
    }
}

// Requests cut short before the transfer thread has taken them up, while it sleeps or works,
// leave it able to run the next ones.
TEST_F(WebRequestTest, RequestsAbortedAsTheyAreSentLeaveTheTransferThreadWorking) {
    for (int i = 0; i < 20; ++i) {
        std::vector<std::shared_ptr<WebRequest>> requests;
        // i % 3 makes rounds of one, two and three requests. The one at k = 1 runs to its end,
        // while those at 0 and 2 are aborted right after sending, so aborted and live requests
        // reach the transfer thread side by side.
        for (int k = 0; k <= i % 3; ++k) {
            requests.push_back(WebRequest::Get(local_.Url("/hello")));
            auto operation = requests.back()->SendWebRequest();
            if (k != 1) requests.back()->Abort();
        }
        for (auto& request : requests) {
            // The operations were not kept, so the wait looks at the requests. An aborted one is
            // already done and needs no frame here.
            ASSERT_TRUE(PumpUntil([&] { return request->isDone(); }));
        }
        for (std::size_t k = 0; k < requests.size(); ++k) {
            // An abort can only come too late when the whole transfer ran in between.
            if (k == 1 || requests[k]->result() == WebRequestResult::Success) {
                EXPECT_EQ(requests[k]->text(), "hello world");
            } else {
                EXPECT_EQ(requests[k]->error(), "Request aborted");
            }
        }
        if (i % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it fall idle
    }
    // A last plain request shows that the transfer thread still works after all the aborts.
    EXPECT_EQ(Run(WebRequest::Get(local_.Url("/hello")))->text(), "hello world");
}

// Each request sent from the completion of the one before, with the frames run back to back:
// the transfer thread is handed the next one just as it lets go of the last and goes to sleep.
// None may be lost on the way (a lost wake-up leaves a request waiting for ever).
TEST_F(WebRequestTest, RequestsSentAsTheTransferThreadFallsAsleepAreEachTakenUp) {
    constexpr int kRequests = 200;
    int answered = 0;
    std::vector<std::string> wrong;
    // A std::function, so that the body can call itself by name. The completion handler holds it
    // by reference, so it has to live until the last answer has come.
    std::function<void()> sendNext = [&] {
        auto request = WebRequest::Get(local_.Url("/hello"));
        // The request is captured by value, which keeps it alive until its handler has read the
        // text.
        request->SendWebRequest()->AddCompletedHandler([&, request](engine::AsyncOperation&) {
            if (request->text() != "hello world") wrong.push_back(request->error());
            // Sends the next request from inside the handler, so it is handed over while the
            // transfer thread is finishing the last one. The chain stops at the 200th answer.
            if (++answered < kRequests) sendNext();
        });
    };
    sendNext();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered < kRequests && std::chrono::steady_clock::now() < limit) {
        Frame();
        // Yields instead of sleeping as PumpUntil does: a pause of a millisecond would let the
        // transfer thread settle, and the moment under test would be missed.
        std::this_thread::yield();
    }
    EXPECT_EQ(answered, kRequests) << "a request handed over as the transfer thread fell asleep was never run";
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

TEST_F(WebRequestTest, FireAndForgetRequestStillCompletes) {
    bool completed = false;
    // Neither the request nor the operation is kept by the test. The engine must hold both until
    // the completion has been delivered.
    WebRequest::Get(local_.Url("/hello"))->SendWebRequest()->AddCompletedHandler([&](engine::AsyncOperation& op) {
        completed = true;
        // The handler is given the base type. The cast is valid because SendWebRequest returns an
        // operation of exactly this kind.
        auto& webOperation = static_cast<WebRequestAsyncOperation&>(op);
        EXPECT_EQ(webOperation.webRequest()->text(), "hello world");
    });
    ASSERT_TRUE(PumpUntil([&] { return completed; }));
}

// ---------------------------------------------------------------------------------------------
// Blocking sends

TEST_F(WebRequestTest, SendBlockingReturnsWithTheResultOnTheCallingThread) {
    auto head = WebRequest::Head(local_.Url("/bytes"));
    // No frame is run between here and the checks: a blocking send finishes on its own and does
    // not need the pump.
    EXPECT_EQ(head->SendBlocking(), WebRequestResult::Success);
    EXPECT_TRUE(head->isDone());
    EXPECT_EQ(head->GetResponseHeader("Content-Length"), std::to_string(kBytes.size()));

    auto post = WebRequest::Post(local_.Url("/echo"), "a=1&b=2", "application/x-www-form-urlencoded;charset=utf8");
    post->SetTimeout(20);
    EXPECT_EQ(post->SendBlocking(), WebRequestResult::Success);
    EXPECT_EQ(post->text(), "a=1&b=2");
    // A type with a parameter must reach the server unchanged, not cut at the semicolon.
    EXPECT_EQ(post->GetResponseHeader("X-Seen-Type"), "application/x-www-form-urlencoded;charset=utf8");

    auto failing = WebRequest::Get(local_.Url("/status/503"));
    EXPECT_EQ(failing->SendBlocking(), WebRequestResult::ProtocolError);
    EXPECT_EQ(failing->responseCode(), 503);
    EXPECT_EQ(failing->statusText(), "Service Unavailable");

    // Worker threads may block on their own requests while the main thread goes on.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        // `i` is captured by value, since the loop changes it while the threads are running. The
        // rest is shared by reference and outlives them because of the joins below.
        threads.emplace_back([&, i] {
            auto request = WebRequest::Post(local_.Url("/echo"), "t" + std::to_string(i), "text/plain");
            if (request->SendBlocking() == WebRequestResult::Success && request->text() == "t" + std::to_string(i)) ++good;
        });
    }
    // Runs a pumped request while the threads block on theirs, so neither way of sending may hold
    // up the other.
    auto async = Run(WebRequest::Get(local_.Url("/hello")));
    // Joined before the count is read, so that each thread has added its result.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 4);
    EXPECT_EQ(async->text(), "hello world");
}

// ---------------------------------------------------------------------------------------------
// Downloads to files

TEST_F(WebRequestTest, DownloadToFileWritesTheBodyThereAndNotToMemory) {
    const fs::path target = dir_ / "bundle.bin";
    auto request = WebRequest::Get(local_.Url("/bytes"));
    request->SetDownloadToFile(target.string());
    Run(request);
    ASSERT_EQ(request->result(), WebRequestResult::Success) << request->error();
    // The body must not be held in memory as well, which would defeat the purpose for a large
    // download.
    EXPECT_TRUE(request->data().empty());
    EXPECT_TRUE(ReadFile(target) == kBytes);
    EXPECT_EQ(request->downloadedBytes(), kBytes.size());
    // Nothing but the target remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // An empty successful body still leaves an (empty) file.
    auto empty = WebRequest::Get(local_.Url("/status/204"));
    empty->SetDownloadToFile((dir_ / "empty.bin").string());
    Run(empty);
    EXPECT_EQ(empty->result(), WebRequestResult::Success);
    EXPECT_TRUE(fs::exists(dir_ / "empty.bin"));
    // A file that exists with size 0 tells a completed empty download from one that did not
    // happen.
    EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(WebRequestTest, AFailedDownloadLeavesTheOldFileAlone) {
    const fs::path target = dir_ / "keep.txt";
    WriteFile(target, "old content");
    // Two ways to fail: an error status with a body, and a time-out before an answer arrives. In
    // neither case may the target be touched.
    for (const std::string path : {"/status/404", "/slow"}) {
        SCOPED_TRACE(path);
        auto request = WebRequest::Get(local_.Url(path));
        request->SetDownloadToFile(target.string());
        if (path == "/slow") request->SetTimeout(1);
        Run(request);
        EXPECT_NE(request->result(), WebRequestResult::Success);
        EXPECT_EQ(ReadFile(target), "old content");
        if (path == "/status/404") {
            // The body of the error goes to memory although a file was set, so the caller can read
            // it and the old file keeps its content.
            EXPECT_EQ(request->text(), "status body");
        }  // the error body stays readable
    }
    // An aborted download leaves nothing behind either.
    auto aborted = WebRequest::Get(local_.Url("/half"));
    aborted->SetDownloadToFile((dir_ / "partial.bin").string());
    auto operation = aborted->SendWebRequest();
    // Waits until half of the body has arrived, so there is partial data to clean up when the
    // abort comes.
    ASSERT_TRUE(PumpUntil([&] { return aborted->downloadedBytes() == 1000; }));
    aborted->Abort();
    gate_.Open();
    WebRequest::Shutdown();  // waits for the transfer thread, which cleans up
    // Counts keep.txt alone. The check comes after Shutdown, because the removal is done by the
    // transfer thread and not by Abort itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(target), "old content");
}

TEST_F(WebRequestTest, AnUnwritableTargetIsADataProcessingError) {
    auto request = WebRequest::Get(local_.Url("/bytes"));
    request->SetDownloadToFile((dir_ / "no-such-folder" / "file.bin").string());
    Run(request);
    EXPECT_EQ(request->result(), WebRequestResult::DataProcessingError);
    EXPECT_NE(request->error().find("Cannot write file"), std::string::npos) << request->error();
    // The server did answer, so the code stays 200. The failure is on the local side, which is
    // what separates this result from a connection or protocol error.
    EXPECT_EQ(request->responseCode(), 200);
}

TEST_F(WebRequestTest, AppendResumesAPartialFile) {
    // With a range the server sends 206 and the tail, which is appended; a server that sends
    // the whole file (200) replaces the part instead of being appended to it.
    for (bool ranged : {true, false}) {
        SCOPED_TRACE(ranged ? "206" : "200");
        const fs::path part = dir_ / "file.part";
        // Written anew in each round, so the second does not start from the finished file of the
        // first. The part holds 4000 of 10240 bytes, and the ranged answer brings the other 6240.
        WriteFile(part, kBytes.substr(0, 4000));
        auto request = WebRequest::Get(local_.Url("/range"));
        if (ranged) request->SetRequestHeader("Range", "bytes=4000-");
        // The second argument asks for appending. On a 200 answer it must not be obeyed blindly,
        // or the file would hold 4000 + 10240 bytes.
        request->SetDownloadToFile(part.string(), true);
        Run(request);
        ASSERT_EQ(request->result(), WebRequestResult::Success) << request->error();
        EXPECT_EQ(request->responseCode(), ranged ? 206 : 200);
        EXPECT_TRUE(ReadFile(part) == kBytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Local files

TEST_F(WebRequestTest, FileUrlsReadLocalFiles) {
    // The folder name contains a blank, which is passed on unescaped in both forms of the address
    // and must still lead to the file.
    const fs::path folder = dir_ / "streaming assets";
    fs::create_directories(folder);
    WriteFile(folder / "AppVersion.txt", "{\"timestamp\":\"12345\"}");
    const std::string path = (folder / "AppVersion.txt").string();
    for (const std::string& url : {"file://" + path, path}) {
        SCOPED_TRACE(url);
        auto request = Run(WebRequest::Get(url));
        EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
        EXPECT_EQ(request->text(), "{\"timestamp\":\"12345\"}");
        // No HTTP took place, so there is no status code, even though the result is Success.
        EXPECT_EQ(request->responseCode(), 0);
    }
    auto missing = Run(WebRequest::Get("file://" + (folder / "missing.txt").string()));
    // A missing local file is reported as a connection error, the same kind as an unreachable
    // host.
    EXPECT_EQ(missing->result(), WebRequestResult::ConnectionError);
    EXPECT_FALSE(missing->error().empty());

    // A file can be copied through a download to another file.
    auto copy = WebRequest::Get("file://" + path);
    copy->SetDownloadToFile((dir_ / "copy.txt").string());
    Run(copy);
    // The download target works the same for a local source as for a server.
    EXPECT_EQ(ReadFile(dir_ / "copy.txt"), "{\"timestamp\":\"12345\"}");
}

TEST_F(WebRequestTest, AServerRedirectNeverLeadsToALocalFile) {
    const fs::path secret = dir_ / "secret.txt";
    // The file really exists, so an empty answer can only mean that the redirect was refused, not
    // that nothing was found.
    WriteFile(secret, "secret");
    auto request = Run(WebRequest::Get(local_.Url("/to-file")));
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
    // Looks for the file's text anywhere in the answer, so even a part of a body that held it
    // would be noticed.
    EXPECT_EQ(request->text().find("secret"), std::string::npos);
}

// A body kept in memory has a limit: a longer declared length is refused before reading, a
// body that runs on is cut off at the limit, and either is the request's connection failure
// with nothing kept; a body at the limit, and one that goes to a file, arrive whole.
TEST_F(WebRequestTest, ABodyInMemoryStopsAtItsLimit) {
    const std::string limitError = "Response body exceeds the limit of 20000 bytes";
    // `kept` is the size of the body left in the request. The /bytes cases sit on the boundary:
    // 10240 bytes pass a limit of 10240 and fail one of 10239, and a failure keeps nothing, not
    // even the part that would have fitted.
    struct Case {
        const char* path;
        std::uint64_t limit;
        WebRequestResult result;
        std::string error;
        std::size_t kept;
    } cases[] = {
        {"/huge", 20000, WebRequestResult::ConnectionError, limitError, 0},
        {"/endless", 20000, WebRequestResult::ConnectionError, limitError, 0},
        {"/huge", WebRequest::kDefaultBodyLimit, WebRequestResult::ConnectionError,
         "Response body exceeds the limit of " + std::to_string(WebRequest::kDefaultBodyLimit) + " bytes", 0},
        {"/bytes", 10240, WebRequestResult::Success, "", 10240},
        {"/bytes", 10239, WebRequestResult::ConnectionError, "Response body exceeds the limit of 10239 bytes", 0},
        {"/bytes", 0, WebRequestResult::Success, "", 10240},  // 0: no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        auto request = WebRequest::Get(local_.Url(c.path));
        EXPECT_EQ(request->bodyLimit(), WebRequest::kDefaultBodyLimit);
        request->SetBodyLimit(c.limit);
        Run(request);
        EXPECT_EQ(request->result(), c.result);
        EXPECT_EQ(request->error(), c.error);
        EXPECT_EQ(request->data().size(), c.kept);
        // A transfer may receive some more data before it stops, so there is room to spare: a
        // limit of 20000 allows 1,040,000 bytes. For /huge and /endless a client that went on
        // reading would pass that. With limit 0 the bound is 1,000,000, well above the 10240
        // expected.
        EXPECT_LE(request->downloadedBytes(), 2 * c.limit + 1'000'000) << "read on past the limit";
    }
    // The transfer thread goes on with the next request; a body bound for a file has no limit.
    auto toFile = WebRequest::Get(local_.Url("/bytes"));
    // A limit of 100 is far below the 10240 bytes of the body, so the success below shows that it
    // does not apply to a file.
    toFile->SetBodyLimit(100);
    toFile->SetDownloadToFile((dir_ / "whole.bin").string());
    EXPECT_EQ(Run(toFile)->result(), WebRequestResult::Success) << toFile->error();
    EXPECT_EQ(ReadFile(dir_ / "whole.bin"), kBytes);
    // Blocking sends keep the same limit.
    auto blocking = WebRequest::Get(local_.Url("/endless"));
    blocking->SetBodyLimit(5000);
    EXPECT_EQ(blocking->SendBlocking(), WebRequestResult::ConnectionError);
    EXPECT_EQ(blocking->error(), "Response body exceeds the limit of 5000 bytes");
    // Run after the body that was cut off, to show that ordinary requests still work.
    EXPECT_EQ(Run(WebRequest::Get(local_.Url("/hello")))->text(), "hello world");
}

}  // namespace
