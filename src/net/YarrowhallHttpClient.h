#pragma once
// The HTTP client of the app, over the engine's web requests.
//
// Two ways to get an answer:
//  - Requests made with a result id put their result (a text or a byte buffer) under that id
//    into a queue that releaseMessage() hands out once per frame through the text and byte
//    delegates; the run state calls it every frame, so results made earlier wait until then.
//    Failures come back the same way under "error:" + id, with "HttpClient error : " + the
//    request's error as their text. Every such request ends in exactly one result.
//  - Requests made with a success and a failure callback call one of them as soon as they end.
// The client also carries the delegate through which the network-detection view reports its
// result.
//
// Names and values of argument texts (queries and forms) are percent-encoded. HTTPS always
// verifies the server (the engine's requests do). Request bodies and queries are never logged.
//
// Everything runs on the engine's main thread: the routines run on CoroutineManager (or inside
// a routine of the caller), and the two result lists are not locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/Coroutine.h"
#include "engine/WebRequest.h"
#include "core/Delegate.h"

namespace Corlanix::Net {

// One result: a text or a byte buffer.
using HttpData = std::variant<std::string, std::vector<std::uint8_t>>;

using HttpErrorDelegate = Corlanix::Delegate<const std::string& /*url*/, const std::string& /*error*/>;
using HttpEventHandler = Corlanix::Delegate<const std::string& /*id*/, const HttpData& /*data*/>;
using NetDetectionHandler = Corlanix::Delegate<const std::string& /*json*/>;

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
std::string PercentEncode(const std::string& text);

// The description of a request built from parts: result id, arguments in the order they were
// added, and the parts of the address.
class YarrowhallHttpArgument {
public:
    using ArgumentList = std::vector<std::pair<std::string, std::string>>;

    // "http" and port 80.
    YarrowhallHttpArgument(std::string cmdId, std::string host, std::string api);
    YarrowhallHttpArgument(std::string cmdId, std::string host, std::int32_t port, std::string api);
    YarrowhallHttpArgument(std::string cmdId, std::string protocol, std::string host, std::int32_t port, std::string api);

    const std::string& CommandID() const { return m_iCmdId; }
    const ArgumentList& Args() const { return m_pArgs; }

    // Adds an argument: a text, a 32-bit integer as its decimal text, or a float as its
    // shortest text that reads back as the same float. A name added twice is refused with
    // std::invalid_argument.
    void addArgument(const std::string& key, const std::string& value);
    void addArgument(const std::string& key, const char* value) { addArgument(key, std::string(value)); }
    void addArgument(const std::string& key, std::int32_t value);
    void addArgument(const std::string& key, float value);

    // Protocol + "://" + Host + ":" + Port + "/" + API; the port is always written.
    std::string Address() const;
    // name=value pairs joined with "&" in the order added, names and values percent-encoded.
    std::string ArgumentText() const;

    std::string Protocol = "http";
    std::string Host;
    std::int32_t Port = 80;
    std::string API;

private:
    std::string m_iCmdId;
    ArgumentList m_pArgs;
};

// One queued result: exactly one of Result (a text) and Data (bytes) is set.
struct HttpResponseOwner {
    std::string CmdId;
    std::optional<std::string> Result;
    std::optional<std::vector<std::uint8_t>> Data;
};

// Time-outs of the client's requests, in whole seconds (the engine's unit), and the size limit
// of their answers. Tests shorten them.
struct HttpClientSettings {
    int requestTimeoutSeconds = 30;        // id-based and callback requests
    int logRequestTimeoutSeconds = 10000;  // the log upload (10000 s)
    int formPostTimeoutSeconds = 20;       // the form POST (20000 ms)
    int redirectTimeoutSeconds = 30;       // the redirect query
    // Bytes of an answer kept at most (script answers and the version record): a longer one
    // fails as the request's failure, "Response body exceeds the limit of N bytes".
    std::uint64_t answerBodyLimit = 4u << 20;
};

class YarrowhallHttpClient : public std::enable_shared_from_this<YarrowhallHttpClient> {
public:
    using WebRequestPtr = std::shared_ptr<engine::WebRequest>;
    using RequestCallback = std::function<void(const WebRequestPtr&)>;
    // Receives the JSON text of an event for the scripts' native-event handlers.
    using NativeEventSink = std::function<void(const std::string& json)>;

    // The single client, made on first use.
    static std::shared_ptr<YarrowhallHttpClient> getInstance() {
        static std::shared_ptr<YarrowhallHttpClient> instance = std::make_shared<YarrowhallHttpClient>();
        return instance;
    }

    // Separate clients are for tests; the app uses getInstance(). Make them with make_shared
    // (the routines keep their client alive).
    YarrowhallHttpClient();

    // ---- delegates (the scripts can read and replace them) ----
    // The client itself never raises it; the network module subscribes and hands each raise on
    // to the scripts.
    HttpErrorDelegate HttpErrorHandler;
    HttpEventHandler ReceiveHttpHandler;
    HttpEventHandler ReceiveHttpBytesHandler;
    NetDetectionHandler ReceiveNetDetectionHandler;

    // Two slots the scripts may read and write ("__id" and "__name" to them); unused here.
    std::string scriptId;
    std::string scriptName;

    // ---- requests whose routine the client starts on CoroutineManager ----

    // GET of the argument's address + "?" + its argument text (the "?" also without
    // arguments): a text under the argument's id.
    void get(const YarrowhallHttpArgument& argument);
    // GET of url: a text under cmd.
    void get(const std::string& cmd, const std::string& url);
    // POST of a multipart form with one unnamed section holding the argument text: a text
    // under the argument's id.
    void post(const YarrowhallHttpArgument& argument);
    // POST whose body is data, with no content type of the client's own: bytes under id.
    void post(const std::string& id, const std::string& url, std::vector<std::uint8_t> data);
    // The form POST (HttpPostRequest) on CoroutineManager.
    void postChinese(const YarrowhallHttpArgument& argument);
    // HEAD of url without following redirects: the "Location" header of the answer, or url
    // itself when there is none or the request failed, as a text under "redirect:" + cmd.
    void getRedirectURL(const std::string& cmd, const std::string& url);

    // ---- routines handed to the caller, who runs them ----

    // Sends the prepared request (time-out: requestTimeoutSeconds) and queues its result under
    // id: bytes when isByte or the answer carries a Content-Disposition header, else text.
    // The request is not disposed.
    engine::Routine request(std::string id, WebRequestPtr www, bool isByte);
    // Sends the prepared request (same time-out) and calls succAc(www) after a success or
    // failedAc(www) after any failure, each only when given. Nothing is queued.
    engine::Routine request(WebRequestPtr www, RequestCallback succAc, RequestCallback failedAc);
    // Like request(id, www, isByte) with the log time-out and no warning; a failure also raises
    // the event "LogPostError" for the scripts. The request is disposed afterwards.
    engine::Routine logRequest(std::string id, WebRequestPtr www, bool isByte);
    // The form POST: "application/x-www-form-urlencoded;charset=utf8" to the argument's address
    // with the argument text as body (none without arguments). A 2xx answer gives bytes when a
    // response header name holds "CONTENT-DISPOSITION", else text; any other answer or a failure
    // gives "error:" + id. Runs on the transfer thread like every other request.
    engine::Routine HttpPostRequest(YarrowhallHttpArgument argument);

    // Hands out the results queued since the last call, in queue order, through the delegates:
    // dropped when ReceiveHttpHandler has no subscribers; bytes to ReceiveHttpBytesHandler
    // (dropped without subscribers), texts to ReceiveHttpHandler. Results queued meanwhile come
    // out on the next call. An exception from a subscriber passes to the caller; the result it
    // was handling counts as handed out and the ones after it come first on the next call.
    void releaseMessage();

    // Does nothing (the scripts' call test).
    void TestLuaToCs(const std::string& a, const std::string& b);

    // ---- state ----
    HttpClientSettings& settings() { return settings_; }
    const HttpClientSettings& settings() const { return settings_; }

    const std::vector<HttpResponseOwner>& messageList1() const { return m_pMessageList1; }
    const std::vector<HttpResponseOwner>& messageList2() const { return m_pMessageList2; }
    // 1 or 2: the list that new results go into.
    int currentMessageList() const { return m_iCurrentMessageList; }
    std::size_t queuedCount() const { return m_pMessageList1.size() + m_pMessageList2.size(); }

    // Where "LogPostError" goes. By default the root object's native module dispatches it to
    // the scripts' handlers; tests replace it.
    void SetNativeEventSink(NativeEventSink sink) { nativeEventSink_ = std::move(sink); }

private:
    friend struct HttpClientAccess;

    void QueueText(std::string id, std::string text);
    void QueueBytes(std::string id, std::vector<std::uint8_t> data);
    void RaiseNativeEvent(const std::string& json) const;

    std::vector<HttpResponseOwner> m_pMessageList1;
    std::vector<HttpResponseOwner> m_pMessageList2;
    int m_iCurrentMessageList = 1;
    HttpClientSettings settings_;
    NativeEventSink nativeEventSink_;
};

}  // namespace Corlanix::Net
