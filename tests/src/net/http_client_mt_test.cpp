// The HTTP client against a local HTTP(S) server on 127.0.0.1, driven frame by frame like the
// run state drives it: a behaviour hands out the queued results in its Update, before the
// routines resume, so a result completed in frame N is delivered in frame N + 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/CoroutineManager.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/WebRequest.h"
#include "net/YarrowhallHttpClient.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

// The engine's test helpers: the local server (and, under ThreadSanitizer, the excuse for the
// prebuilt server library).
#include "../../platform/engine/support/local_server.h"
#include "../../platform/engine/support/tsan_suppressions.cpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Corlanix::Net::HttpData;
using Corlanix::Net::YarrowhallHttpArgument;
using Corlanix::Net::YarrowhallHttpClient;
using engine::WebRequest;
using Bytes = std::vector<std::uint8_t>;

// Sends requests of several kinds to a local server and checks what the client delivers, under
// which id and in which frame. A request runs as a routine that engine frames move forward; when
// it completes, its result goes into one of the client's message lists, and the Pump's next Update
// passes it to the handlers, which record a Delivery. The fixture's Step also notes the frame in
// which each id was first seen queued, so the tests can compare queueing with delivery. The
// argument tests need neither engine nor server. Answers that must time out are held back by a
// gate and asked for through a second client with short limits.
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A self-signed certificate for 127.0.0.1 that no authority vouches for. (The engine's test
// authority helper needs its own test folder on the include path, which this folder lacks.)
struct SelfSigned {
    // Everything but the trust is in order, in dates, name and signature, so a client that refuses
    // this certificate does so because nobody vouches for it.
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (key == nullptr || cert == nullptr) throw std::runtime_error("test TLS: allocation failed");
        // The version field counts from zero, so 2 means version 3, the one that allows the
        // extension added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
        // Validity runs from an hour ago to a day ahead, so a small clock difference cannot make
        // the dates the reason for a refusal.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, and the key that signs is the certificate's own,
        // which makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // An address is matched against the subject alternative names, so the common name alone
        // would leave a name mismatch as a second reason to refuse.
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_EXTENSION_free(ext);
        // Signing comes last because the signature covers all the fields set above; a later change
        // would make it invalid.
        if (X509_sign(cert, key, EVP_sha256()) <= 0) throw std::runtime_error("test TLS: signing failed");
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The object owns both raw pointers and frees them in its destructor, so a copy would free
    // them twice.
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// The run state's pump: hands out the client's results once per frame, in Update.
class Pump : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.HttpPump"; }
    // The frame number goes up even while the pump is switched off, so it stays in step with the
    // engine's frames. Handlers run inside the loop over clients and so must not add a client to
    // that list.
    void Update() override {
        ++frame;
        if (!enabledPump) return;
        for (const auto& client : clients) client->releaseMessage();
    }
    std::vector<std::shared_ptr<YarrowhallHttpClient>> clients;
    // While this is false, results pile up in the clients, which lets a test look at the queues or
    // call releaseMessage itself.
    bool enabledPump = true;
    int frame = 0;
};

struct Delivery {
    // The pump's frame number at the moment the handler ran.
    int frame = 0;
    std::string id;
    // Tells which of the two handlers received the result, not what the content looks like.
    bool bytes = false;
    std::string text;  // the text, or the bytes as a string
};

class HttpClientTest : public ::testing::Test {
protected:
    // The engine has to run before the pump object is created, and the pump has to exist before
    // AddClient, which puts the new client on the pump's list.
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        WebRequest::SetCABundle("");
        pumpObject_ = engine::GameObject::Create("HttpPump");
        pump_ = pumpObject_->AddComponent<Pump>();
        client_ = AddClient();
        StartServer();
    }

    // A client whose results the pump hands out and the fixture records.
    std::shared_ptr<YarrowhallHttpClient> AddClient() {
        // The recording handlers are added at once, so they run ahead of any handler a test adds
        // later. They capture the fixture and read pump_ on each delivery. std::get throws if a
        // result of the wrong kind reaches a handler, so a mix-up cannot pass unnoticed.
        auto client = std::make_shared<YarrowhallHttpClient>();
        client->SetNativeEventSink([this](const std::string& json) { events_.push_back(json); });
        client->ReceiveHttpHandler.Add([this](const std::string& id, const HttpData& data) {
            deliveries_.push_back({pump_->frame, id, false, std::get<std::string>(data)});
        });
        client->ReceiveHttpBytesHandler.Add([this](const std::string& id, const HttpData& data) {
            const auto& b = std::get<Bytes>(data);
            deliveries_.push_back({pump_->frame, id, true, std::string(b.begin(), b.end())});
        });
        pump_->clients.push_back(client);
        return client;
    }
    // A second client with every time-out shortened to one second, for the answers that never
    // come in time (the first keeps its defaults, so a slow machine cannot fail the others).
    std::shared_ptr<YarrowhallHttpClient> QuickClient() {
        // The client is made on first use and then shared by later calls in the same test. It
        // joins the pump's list after the default client, so its results come out after that
        // client's within a frame.
        if (!quick_) {
            quick_ = AddClient();
            // Each kind of request has its own limit, so all four are shortened; one left out
            // would keep its default and could outlast the test's deadline.
            quick_->settings().requestTimeoutSeconds = 1;
            quick_->settings().logRequestTimeoutSeconds = 1;
            quick_->settings().formPostTimeoutSeconds = 1;
            quick_->settings().redirectTimeoutSeconds = 1;
        }
        return quick_;
    }

    void TearDown() override {
        // Opening the gate first lets held handlers return at once, instead of sitting out their
        // five seconds while the server is being stopped.
        slowGate_.Open();
        engine::Engine::Shutdown();
        WebRequest::SetCABundle("");
        server_.Stop();
    }

    // All routes are in place before the server starts at the end, so no request can meet a
    // half-filled table.
    void StartServer() {
        auto& s = server_.server();
        // Enough workers that the held answers never keep the others waiting.
        s.new_task_queue = [] { return new httplib::ThreadPool(48); };
        // The target is returned as it came over the wire, path and query undecoded, so a test can
        // see the exact encoding.
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.target, "text/plain"); });
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain text", "text/plain"); });
        // The path picks the status: /status/404 is answered with 404. The route exists for GET
        // only.
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("status body", "text/plain");
        });
        s.Get("/created", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content("made", "text/plain");
        });
        // The Location names a port on which no answer is expected, which is harmless because the
        // redirect query reports the address and does not follow it.
        auto redirect = [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://127.0.0.1:1/moved-here");
        };
        s.Get("/redirect", redirect);
        auto redirectNoLocation = [](const httplib::Request&, httplib::Response& res) { res.status = 302; };
        s.Get("/redirect-noloc", redirectNoLocation);
        // The header's name is taken from the path, so the test chooses its upper and lower case.
        // The content type stays text/plain, which leaves the header as the only sign that the
        // result should be bytes.
        s.Get(R"(/disposition/([A-Za-z-]+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header(req.matches[1], "attachment; filename=\"a.bin\"");
            res.set_content(std::string("\x01\x00\xff", 3), "text/plain");
        });
        // The wait is far longer than the one-second limit of the quick client, yet bounded, so a
        // test that forgets the gate still ends.
        auto slow = [this](const httplib::Request&, httplib::Response& res) {
            slowGate_.Wait(std::chrono::seconds(5));
            res.set_content("too late", "text/plain");
        };
        s.Get("/slow", slow);
        s.Post("/slow", slow);
        // Echoes what a POST carried: the content type (or "none") and the body.
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            const std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "none";
            std::string body = req.body;
            // For multipart posts the server library puts the parts in files instead of body. Each
            // part is written as its name in brackets followed by its content, so an unnamed part
            // holding "v=2" reads "[]v=2".
            if (req.is_multipart_form_data()) {
                body.clear();
                for (const auto& [name, file] : req.files) body += "[" + name + "]" + file.content;
            }
            // Cutting at the semicolon drops the multipart boundary, which differs from one
            // request to the next. Without a semicolon find returns npos and the whole type is
            // kept.
            res.set_content(type.substr(0, type.find(';')) + "|" + body, "text/plain");
        });
        s.Post("/form-created", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content("created:" + req.body, "text/plain");
        });
        s.Post(R"(/form-status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("no", "text/plain");
        });
        // The header's name only contains "content-disposition" and is not equal to it.
        s.Post("/form-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-content-disposition-note", "inline");
            res.set_content(std::string("\x00\x02", 2), "application/octet-stream");
        });
        s.Post("/bytes", [](const httplib::Request& req, httplib::Response& res) {
            const std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "none";
            res.set_content(type + "|" + req.body, "application/octet-stream");
        });
        server_.Start();
    }

    std::string Url(const std::string& path) const { return server_.Url(path); }
    // A port on which nothing listens (bound and closed again).
    static std::string ClosedUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + path;
    }

    // Steps frames until `count` results have been delivered (or a safety limit passes), and
    // notes the frame in which each result was queued.
    void StepUntilDelivered(std::size_t count) {
        // The limit is wall-clock time, not a number of frames, because the answers come from
        // server threads at their own pace; the short sleep gives those threads room to run.
        const auto limit = std::chrono::steady_clock::now() + nettest::kDeadline;
        while (deliveries_.size() < count && std::chrono::steady_clock::now() < limit) {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // More results than asked for also pass here, so a test that needs an exact number checks
        // it itself. A failure returns from this helper only, and the test body runs on.
        ASSERT_GE(deliveries_.size(), count) << "results did not arrive";
    }
    // Tests step through this and not through the engine directly, because the queues have to be
    // read after every frame: the next pump would empty them and the queueing frame would be lost.
    void Step() {
        engine::Engine::Get().Step(1.0f / 30.0f);
        NoteQueued();
    }
    void NoteQueued() {
        for (const auto& client : pump_->clients) {
            // Both lists are read because the client switches between them at each delivery.
            for (const auto* list : {&client->messageList1(), &client->messageList2()}) {
                // emplace keeps the first entry, so a result that waits for several frames keeps
                // the number of the frame in which it was first seen.
                for (const auto& message : *list) queuedFrame_.emplace(message.CmdId, pump_->frame);
            }
        }
    }
    // Returns the first delivery under the id, or null. The pointer goes into a vector, so it is
    // good only until the next delivery is recorded.
    const Delivery* Find(const std::string& id) const {
        for (const auto& d : deliveries_) {
            if (d.id == id) return &d;
        }
        return nullptr;
    }

    testsupport::LocalServer<> server_;
    testsupport::Gate slowGate_;
    std::shared_ptr<YarrowhallHttpClient> client_;
    std::shared_ptr<YarrowhallHttpClient> quick_;
    std::shared_ptr<engine::GameObject> pumpObject_;
    std::shared_ptr<Pump> pump_;
    // All clients of the fixture record into this one list, so ids must differ across clients as
    // well.
    std::vector<Delivery> deliveries_;
    // Request id, with its "error:" or "redirect:" prefix if it has one, to the frame in which it
    // was first seen queued.
    std::map<std::string, int> queuedFrame_;
    std::vector<std::string> events_;
};

// ---------------------------------------------------------------------------------------------
// Arguments

TEST(HttpArgumentTest, AddressAlwaysCarriesThePortAndTheTextKeepsTheOrder) {
    YarrowhallHttpArgument plain("1", "example.com", "api/v1");
    EXPECT_EQ(plain.Address(), "http://example.com:80/api/v1");
    EXPECT_EQ(plain.ArgumentText(), "");
    YarrowhallHttpArgument full("2", "https", "h", 8443, "p");
    EXPECT_EQ(full.Address(), "https://h:8443/p");
    // An empty path still gives the closing slash.
    EXPECT_EQ(YarrowhallHttpArgument("3", "h", 81, "").Address(), "http://h:81/");

    full.addArgument("x", 1);
    full.addArgument("y", std::int32_t{-2});
    // The float is written as its shortest text, 0.1, and not as the longer digits it has when
    // widened to a double.
    full.addArgument("f", 0.1f);
    full.addArgument("s", "text");
    EXPECT_EQ(full.ArgumentText(), "x=1&y=-2&f=0.1&s=text");
    EXPECT_EQ(full.CommandID(), "2");
    ASSERT_EQ(full.Args().size(), 4u);
    EXPECT_EQ(full.Args()[2].second, "0.1");
    // The repeated name is refused before anything is stored, as the unchanged count of four
    // shows.
    EXPECT_THROW(full.addArgument("x", "again"), std::invalid_argument);
    EXPECT_EQ(full.Args().size(), 4u);
}

TEST(HttpArgumentTest, NamesAndValuesArePercentEncoded) {
    YarrowhallHttpArgument a("1", "h", "p");
    // A space becomes %20 and not "+", and the two UTF-8 bytes of the accented letter are encoded
    // one by one as %C3%A9. A literal "+" and "%" must be encoded too, or they would be read back
    // as something else.
    a.addArgument("na me", "a&b=c/\xC3\xA9+%");
    // Letters, digits and the marks ~ - . _ pass unchanged, in names as well as in values.
    a.addArgument("k~-._", "safe~-._AZaz09");
    EXPECT_EQ(a.ArgumentText(), "na%20me=a%26b%3Dc%2F%C3%A9%2B%25&k~-._=safe~-._AZaz09");
}

// ---------------------------------------------------------------------------------------------
// One table: request kind and server behaviour -> what is delivered, one frame after the
// request completed. The rows run together; the requests to the answer that comes too late go
// through a client whose time-outs are shortened to one second.

enum class Kind { GetArg, GetUrl, PostArg, PostBytes, FormPost, Redirect, Log };

// One request and the single result expected from it. The test derives the id to ask with from the
// expected one, so a row with "error:7" sends its request as "7".
struct Row {
    const char* name;
    Kind kind;
    std::string path;  // on the local server; "closed:" prefix: a port where nothing listens
    // Used by the kinds that build an argument object (GetArg, PostArg and FormPost); the others
    // ask by plain address.
    std::vector<std::pair<std::string, std::string>> args;
    std::string id;       // the id the result comes under
    bool bytes;           // delivered as bytes
    // "@url" stands for the address that was asked, which is known only once the ports are.
    std::string text;     // the delivered text or bytes; "prefix*" matches a prefix
    bool logEvent = false;  // "LogPostError" raised
};

// Requests are started one per frame while earlier ones are still running, so results arrive in no
// fixed order and are looked up by id. Ids must therefore be unique in the table.
TEST_F(HttpClientTest, EachRequestKindAndServerBehaviourDeliversOneResultTheFrameAfterItCompletes) {
    const std::string slowUrl = Url("/slow");
    // One closed port is picked for all the rows that need it, so their expected addresses agree.
    const std::string closedRoot = ClosedUrl("/nothing");
    // Error texts differ by kind: a plain get reports the whole status line, "HTTP/1.1 404 Not
    // Found", while a form post reports only "Not Found". A redirect query gives no error at all;
    // when it fails or finds no Location, it returns the address it was given. Texts with a zero
    // byte are built with an explicit length so that they are not cut short.
    const std::vector<Row> rows = {
        {"query in the order added", Kind::GetArg, "/echo", {{"x", "1"}, {"y", "2"}}, "q1", false, "/echo?x=1&y=2"},
        {"no arguments still ends in ?", Kind::GetArg, "/echo", {}, "q2", false, "/echo?"},
        {"query percent-encoded", Kind::GetArg, "/echo", {{"a b", "1&2"}}, "q3", false, "/echo?a%20b=1%262"},
        {"plain text", Kind::GetUrl, "/text", {}, "t1", false, "plain text"},
        {"404 is an error result", Kind::GetUrl, "/status/404", {}, "error:7", false, "HttpClient error : HTTP/1.1 404 Not Found"},
        {"500 is an error result", Kind::GetUrl, "/status/500", {}, "error:8", false,
         "HttpClient error : HTTP/1.1 500 Internal Server Error"},
        {"201 is a success", Kind::GetUrl, "/created", {}, "c1", false, "made"},
        {"refused connection", Kind::GetUrl, "closed:", {}, "error:9", false, "HttpClient error : Cannot connect to destination host"},
        {"get time-out", Kind::GetUrl, "/slow", {}, "error:10", false, "HttpClient error : Request timeout"},
        {"content-disposition lower case gives bytes", Kind::GetUrl, "/disposition/content-disposition", {}, "d1", true,
         std::string("\x01\x00\xff", 3)},
        {"CONTENT-DISPOSITION upper case gives bytes", Kind::GetUrl, "/disposition/CONTENT-DISPOSITION", {}, "d2", true,
         std::string("\x01\x00\xff", 3)},
        {"Content-DisPosition mixed case gives bytes", Kind::GetUrl, "/disposition/Content-DisPosition", {}, "d3", true,
         std::string("\x01\x00\xff", 3)},
        {"302 with Location", Kind::Redirect, "/redirect", {}, "redirect:r1", false, "http://127.0.0.1:1/moved-here"},
        {"302 without Location gives the address", Kind::Redirect, "/redirect-noloc", {}, "redirect:r2", false, "@url"},
        {"unreachable redirect query gives the address", Kind::Redirect, "closed:", {}, "redirect:r3", false, "@url"},
        {"redirect query time-out gives the address", Kind::Redirect, "/slow", {}, "redirect:r4", false, "@url"},
        {"multipart post of the argument text", Kind::PostArg, "/form", {{"u", "a b"}, {"v", "2"}}, "p1", false,
         "multipart/form-data|[]u=a%20b&v=2"},
        {"byte post has no content type and gives bytes", Kind::PostBytes, "/bytes", {}, "b1", true, "none|\x05\x06"},
        {"form post", Kind::FormPost, "/form", {{"user", "me"}, {"sig", "a+b="}}, "f1", false,
         "application/x-www-form-urlencoded|user=me&sig=a%2Bb%3D"},
        {"form post answered 201 gives its text", Kind::FormPost, "/form-created", {{"k", "v"}}, "f2", false, "created:k=v"},
        {"form post answered 404", Kind::FormPost, "/form-status/404", {}, "error:f3", false, "HttpClient error : Not Found"},
        {"form post that fails outright", Kind::FormPost, "closed:", {}, "error:f4", false,
         "HttpClient error : Cannot connect to destination host"},
        {"form post time-out", Kind::FormPost, "/slow", {}, "error:f5", false, "HttpClient error : Request timeout"},
        {"form post header name holding CONTENT-DISPOSITION gives bytes", Kind::FormPost, "/form-file", {}, "f6", true,
         std::string("\x00\x02", 2)},
        {"log upload failure raises LogPostError", Kind::Log, "/status/500", {}, "error:l1", false, "HttpClient error : *", true},
        {"log upload time-out", Kind::Log, "/slow", {}, "error:l2", false, "HttpClient error : Request timeout", true},
        {"log upload success", Kind::Log, "/text", {}, "l3", false, "plain text"},
    };

    std::map<std::string, std::string> urls;  // id -> the address asked
    std::vector<std::shared_ptr<WebRequest>> logRequests;
    for (const auto& row : rows) {
        // rfind with position 0 tests whether the id starts with the prefix. "error:7" loses 6
        // characters and becomes "7"; "redirect:r1" loses 9 and becomes "r1".
        const std::string bare = row.id.rfind("error:", 0) == 0 ? row.id.substr(6)
                                 : row.id.rfind("redirect:", 0) == 0 ? row.id.substr(9)
                                                                     : row.id;
        const std::string url = row.path == "closed:" ? closedRoot : Url(row.path);
        urls[row.id] = url;
        auto argument = [&] {
            // The leading slash is dropped because the argument's address adds its own between
            // port and path: "/echo" is passed as "echo".
            YarrowhallHttpArgument a(bare, "127.0.0.1", server_.port(), row.path.substr(1));
            if (row.path == "closed:") a = YarrowhallHttpArgument(bare, "127.0.0.1", std::stoi(closedRoot.substr(17)), "nothing");
            for (const auto& [k, v] : row.args) a.addArgument(k, v);
            return a;
        };
        // Only the held answers use the quick client; the others keep the default limits, so a
        // slow machine cannot turn them into time-outs.
        auto client = row.path == "/slow" ? QuickClient() : client_;
        switch (row.kind) {
            case Kind::GetArg: client->get(argument()); break;
            case Kind::GetUrl: client->get(bare, url); break;
            case Kind::PostArg: client->post(argument()); break;
            case Kind::PostBytes: client->post(bare, url, Bytes{5, 6}); break;
            case Kind::FormPost: client->postChinese(argument()); break;
            case Kind::Redirect: client->getRedirectURL(bare, url); break;
            // The log upload takes a request made by the caller and is started as a routine by
            // hand. The request is kept so that its state can be checked after the routine has
            // ended.
            case Kind::Log: {
                auto www = WebRequest::Get(url);
                logRequests.push_back(www);
                Corlanix::CoroutineManager::AddCoroutine(client->logRequest(bare, www, false));
                break;
            }
        }
        // One request a frame: the test server's listen queue is short.
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    StepUntilDelivered(rows.size());
    // The gate opens only after every result is in. Opened earlier, it would let the slow rows be
    // answered in time.
    slowGate_.Open();

    // The wait above accepts extra results, so the exact number is checked here.
    EXPECT_EQ(deliveries_.size(), rows.size());
    int logEvents = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Delivery* d = Find(row.id);
        if (d == nullptr) {
            ADD_FAILURE() << "nothing under " << row.id;
            continue;
        }
        // Find returns the first match only, so a result delivered twice has to be caught by
        // counting.
        EXPECT_EQ(std::count_if(deliveries_.begin(), deliveries_.end(), [&](const Delivery& x) { return x.id == row.id; }), 1);
        EXPECT_EQ(d->bytes, row.bytes);
        // The address is looked up under the full expected id, prefix included, as it was stored
        // above.
        std::string expected = row.text == "@url" ? urls[row.id] : row.text;
        // The empty check must come first, because back() on an empty string is undefined.
        if (!expected.empty() && expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(d->text.substr(0, expected.size()), expected) << d->text;
        } else {
            EXPECT_EQ(d->text, expected);
        }
        // This is checked before the next line because operator[] adds a missing id with frame 0.
        EXPECT_TRUE(queuedFrame_.count(row.id));
        EXPECT_EQ(d->frame, queuedFrame_[row.id] + 1) << "delivered in the frame after it completed";
        if (row.logEvent) ++logEvents;
    }
    // Each marked row raises exactly one event, the unmarked rows none; here that makes two, for
    // the failed log upload and the timed-out one.
    EXPECT_EQ(static_cast<int>(events_.size()), logEvents);
    for (const auto& e : events_) EXPECT_EQ(e, R"({"Method":"LogPostError"})");
    // The log routine disposes its request; the others leave theirs alone. The default client
    // gives a log upload 10000 s (the quick one its shortened second).
    for (const auto& www : logRequests) {
        EXPECT_TRUE(www->data().empty());
        EXPECT_EQ(www->timeout(), www->url().find("/slow") == std::string::npos ? 10000 : 1) << www->url();
    }
    // Everything delivered has also left the queues, so nothing would come out a second time.
    EXPECT_EQ(client_->queuedCount() + quick_->queuedCount(), 0u);
}

TEST_F(HttpClientTest, UntrustedCertificateGivesAnErrorResult) {
    const SelfSigned identity;
    testsupport::LocalServer<httplib::SSLServer> tls(identity.cert, identity.key);
    tls.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    tls.Start();

    client_->get("s1", tls.Url("/hello", "https"));
    // The same refusal through a redirect query ends in the requested address, as its other
    // failures do.
    client_->getRedirectURL("s2", tls.Url("/hello", "https"));
    StepUntilDelivered(2);
    const Delivery* d = Find("error:s1");
    ASSERT_NE(d, nullptr);
    // Only the start of the text and the word "certificate" are required, since the rest is the
    // transport's own wording and may differ.
    EXPECT_EQ(d->text.rfind("HttpClient error : ", 0), 0u) << d->text;
    EXPECT_NE(d->text.find("certificate"), std::string::npos) << d->text;
    EXPECT_EQ(Find("s1"), nullptr);  // the body never arrives
    ASSERT_NE(Find("redirect:s2"), nullptr);
    EXPECT_EQ(Find("redirect:s2")->text, tls.Url("/hello", "https"));
}

// ---------------------------------------------------------------------------------------------
// Delivery

TEST_F(HttpClientTest, TwoResultsCompletedInOneFrameComeOutNextFrameInCompletionOrder) {
    // Both answers are ready before the frame that completes them; loopback makes that all but
    // certain, and a round in which they land in separate frames is simply tried again.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Leftovers of a round that was not usable must go, because the checks below read the
        // deliveries by position.
        deliveries_.clear();
        queuedFrame_.clear();
        // Each round has its own ids (a0 and b0, then a1 and b1), so a result can be matched to
        // the round that asked for it.
        const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        client_->get(a, Url("/text"));
        client_->get(b, Url("/echo"));
        // No frame is stepped during this pause, so both answers can arrive before the next frame
        // looks at them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        StepUntilDelivered(2);
        // The answers fell into different frames, which says nothing about the order within one,
        // so the round is repeated.
        if (queuedFrame_[a] != queuedFrame_[b]) continue;
        // The order in which the routines queued them is the order of delivery.
        std::vector<std::string> queuedOrder;
        ASSERT_EQ(deliveries_.size(), 2u);
        EXPECT_EQ(deliveries_[0].frame, deliveries_[1].frame);
        EXPECT_EQ(deliveries_[0].frame, queuedFrame_[a] + 1);
        EXPECT_EQ(deliveries_[0].id, a);  // the earlier routine resumes first in the same frame
        EXPECT_EQ(deliveries_[1].id, b);
        return;
    }
    // Ten unlucky rounds are a matter of timing and not a wrong order, so the test is skipped
    // instead of failed.
    GTEST_SKIP() << "the two answers never completed in one frame";
}

TEST_F(HttpClientTest, QueueOrderIsKeptAcrossFramesAndResultsWaitForTheFirstPump) {
    pump_->enabledPump = false;  // before the run state: nothing is handed out
    client_->get("1", Url("/text"));
    // The second request is not sent until the first result is queued, which fixes the order in
    // which they complete.
    ASSERT_TRUE(nettest::PollUntil([&] { return client_->queuedCount() == 1; }, [&] { Step(); }));
    client_->get("2", Url("/echo"));
    ASSERT_TRUE(nettest::PollUntil([&] { return client_->queuedCount() == 2; }, [&] { Step(); }));
    // Further frames without a pump must neither deliver nor lose anything.
    for (int i = 0; i < 5; ++i) Step();
    EXPECT_TRUE(deliveries_.empty());
    // Both results sit in the first list although they completed in different frames: only a
    // delivery changes lists.
    ASSERT_EQ(client_->messageList1().size(), 2u);
    EXPECT_EQ(client_->messageList1()[0].CmdId, "1");
    EXPECT_EQ(client_->currentMessageList(), 1);

    pump_->enabledPump = true;
    Step();
    ASSERT_EQ(deliveries_.size(), 2u);
    EXPECT_EQ(deliveries_[0].id, "1");
    EXPECT_EQ(deliveries_[1].id, "2");
    // The delivery made list 2 the one that collects new results, so anything queued while list 1
    // is handed out stays apart from it.
    EXPECT_EQ(client_->currentMessageList(), 2);
    Step();
    // The pump switches back even though nothing was waiting.
    EXPECT_EQ(client_->currentMessageList(), 1);
}

TEST_F(HttpClientTest, AResultQueuedDuringDeliveryComesOutOnTheNextCall) {
    // A handler that asks again during delivery: a request with nothing to send ends at once
    // in its error result, which must wait for the next frame.
    client_->ReceiveHttpHandler.Add([this](const std::string& id, const HttpData&) {
        // The id check matters because the error result comes back through this same handler as
        // "error:again"; without it each delivery would start another request.
        if (id == "first") Corlanix::CoroutineManager::AddCoroutine(client_->request("again", nullptr, false));
    });
    client_->get("first", Url("/text"));
    StepUntilDelivered(1);
    const int firstFrame = deliveries_[0].frame;
    // The new result was queued in the frame of the first delivery but not handed out by the call
    // still running. If it were, a handler that always asks again could keep one frame going for
    // ever.
    EXPECT_EQ(client_->queuedCount(), 1u);
    StepUntilDelivered(2);
    EXPECT_EQ(deliveries_[1].id, "error:again");
    EXPECT_EQ(deliveries_[1].text, "HttpClient error : no web request to send");
    EXPECT_EQ(deliveries_[1].frame, firstFrame + 1);
}

TEST_F(HttpClientTest, AThrowingHandlerLosesNothingElseAndKeepsTheOrder) {
    // With the pump off, the test calls releaseMessage itself, so the exception comes straight to
    // EXPECT_THROW and does not pass through the engine's frame.
    pump_->enabledPump = false;
    bool throwOnce = true;
    client_->ReceiveHttpHandler.Add([&](const std::string& id, const HttpData&) {
        if (id == "boom" && throwOnce) {
            // The flag is cleared before the throw, so a second delivery of "boom" would pass
            // quietly and show up as an extra entry in deliveries_.
            throwOnce = false;
            throw std::runtime_error("script error");
        }
    });
    client_->get("boom", Url("/text"));
    ASSERT_TRUE(nettest::PollUntil([&] { return client_->queuedCount() == 1; }, [&] { Step(); }));
    client_->get("after", Url("/text"));
    ASSERT_TRUE(nettest::PollUntil([&] { return client_->queuedCount() == 2; }, [&] { Step(); }));

    EXPECT_THROW(client_->releaseMessage(), std::runtime_error);
    // "boom" was handed out (to the recorder first, then the thrower); "after" waits in front.
    ASSERT_EQ(deliveries_.size(), 1u);
    // "boom" has left the queue although its handler threw, so it is not delivered again, and the
    // result behind it is still there.
    EXPECT_EQ(client_->queuedCount(), 1u);
    client_->get("later", Url("/text"));
    // A newer result now joins the one left over from the broken delivery; the leftover must still
    // come out first.
    ASSERT_TRUE(nettest::PollUntil([&] { return client_->queuedCount() == 2; }, [&] { Step(); }));
    client_->releaseMessage();
    ASSERT_EQ(deliveries_.size(), 3u);
    EXPECT_EQ(deliveries_[1].id, "after");
    EXPECT_EQ(deliveries_[2].id, "later");
}

TEST_F(HttpClientTest, ResultsWithoutTheirSubscribersAreDropped) {
    pump_->enabledPump = false;
    // Made without AddClient, so the pump does not empty it and nothing is recorded in
    // deliveries_: only the handlers added here see its results.
    auto fresh = std::make_shared<YarrowhallHttpClient>();
    std::vector<std::string> bytesSeen;
    fresh->ReceiveHttpBytesHandler.Add([&](const std::string& id, const HttpData&) { bytesSeen.push_back(id); });
    fresh->get("t", Url("/text"));
    fresh->post("b", Url("/bytes"), Bytes{1});
    ASSERT_TRUE(nettest::PollUntil([&] { return fresh->queuedCount() == 2; }, [&] { Step(); }));
    fresh->releaseMessage();  // no text subscriber: both dropped, bytes too
    EXPECT_TRUE(bytesSeen.empty());
    EXPECT_EQ(fresh->queuedCount(), 0u);

    std::vector<std::string> textSeen;
    fresh->ReceiveHttpBytesHandler.Clear();
    fresh->ReceiveHttpHandler.Add([&](const std::string& id, const HttpData&) { textSeen.push_back(id); });
    // The byte request is sent first, so that dropping its result can be seen not to hold up the
    // text behind it.
    fresh->post("b2", Url("/bytes"), Bytes{1});
    fresh->get("t2", Url("/text"));
    ASSERT_TRUE(nettest::PollUntil([&] { return fresh->queuedCount() == 2; }, [&] { Step(); }));
    fresh->releaseMessage();  // bytes without a byte subscriber: dropped; the text arrives
    EXPECT_EQ(textSeen, std::vector<std::string>{"t2"});
}

// ---------------------------------------------------------------------------------------------
// Callback requests

TEST_F(HttpClientTest, CallbackRequestsCallOneOfTheirCallbacksAndQueueNothing) {
    struct Case {
        std::string path;
        bool success;
    };
    const std::vector<Case> cases = {{"/text", true}, {"/created", true}, {"/status/404", false}, {"/slow", false}};
    std::vector<std::string> calls;
    // The routines are kept because these requests queue nothing; their own isDone is the only
    // sign of the end that the test can wait for.
    std::vector<std::shared_ptr<engine::Coroutine>> routines;
    for (const auto& c : cases) {
        auto www = WebRequest::Get(Url(c.path));
        auto client = c.path == "/slow" ? QuickClient() : client_;
        // The callbacks write to the local list by reference, so the test must not leave before
        // all routines are done, which the poll below ensures.
        routines.push_back(Corlanix::CoroutineManager::AddCoroutine(client->request(
            www, [&calls, c](const std::shared_ptr<WebRequest>& w) { calls.push_back("ok " + c.path + " " + w->text()); },
            [&calls, c](const std::shared_ptr<WebRequest>& w) { calls.push_back("failed " + c.path + " " + w->error()); })));
        // The limit is already set here, before any frame has been stepped, and it comes from the
        // settings of the client that runs the request.
        EXPECT_EQ(www->timeout(), c.path == "/slow" ? 1 : 30);
    }
    // Without callbacks nothing happens at all.
    routines.push_back(Corlanix::CoroutineManager::AddCoroutine(client_->request(WebRequest::Get(Url("/text")), {}, {})));
    ASSERT_TRUE(nettest::PollUntil(
        [&] { return std::all_of(routines.begin(), routines.end(), [](const auto& r) { return r->isDone(); }); },
        [&] { Step(); }));
    slowGate_.Open();
    // The requests finish in no fixed order, so the calls are sorted before comparing. Five
    // routines make four entries, since the one without callbacks leaves no trace.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"failed /slow Request timeout", "failed /status/404 HTTP/1.1 404 Not Found",
                                               "ok /created made", "ok /text plain text"}));
    EXPECT_EQ(client_->queuedCount(), 0u);
    EXPECT_TRUE(deliveries_.empty());
}

TEST_F(HttpClientTest, IdRequestSetsTheTimeOutAndLeavesTheRequestUndisposed) {
    auto www = WebRequest::Get(Url("/text"));
    // The true asks for the result as bytes, so even a text/plain answer reaches the byte handler.
    auto routine = Corlanix::CoroutineManager::AddCoroutine(client_->request("keep", www, true));
    EXPECT_EQ(www->timeout(), 30);
    StepUntilDelivered(1);
    EXPECT_TRUE(deliveries_[0].bytes);
    EXPECT_EQ(deliveries_[0].text, "plain text");
    EXPECT_EQ(www->text(), "plain text");  // still readable: not disposed
}

TEST_F(HttpClientTest, FailuresLogAWarningWithoutTheRequestBody) {
    nettest::LogCapture log;
    // The server has /status for GET only, so this post is answered with 404 and not 500, which is
    // the warning expected below.
    client_->post("secret", Url("/status/500"), ToBytes("password=hunter2"));
    auto form = YarrowhallHttpArgument("f", "127.0.0.1", server_.port(), "form-status/500");
    // The same word travels in both requests, as a raw body and as a form field, so one search of
    // the log covers both ways of sending.
    form.addArgument("password", "hunter2");
    client_->postChinese(form);
    StepUntilDelivered(2);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "HttpClient request error : HTTP/1.1 404 Not Found"), 1);
    // The colons and the comma in this text are full-width characters and have to match the logged
    // text exactly.
    EXPECT_TRUE(log.Contains("StatusCode：500， description:Internal Server Error"));
    EXPECT_FALSE(log.Contains("hunter2"));
}

}  // namespace
