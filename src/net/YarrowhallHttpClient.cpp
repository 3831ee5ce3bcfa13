/*
 * Runs HTTP requests as coroutines and collects their results until the owner asks for them. The
 * calls that start a request build a WebRequest and give a routine to CoroutineManager; the
 * routine sets the limits, waits for the answer and queues text or bytes under the command id, or
 * an error text under a prefixed id. Nothing queued reaches a subscriber before releaseMessage is
 * called, which empties one of two lists while new results go into the other. The routine with
 * callbacks bypasses the queue. Routines take shared_from_this, so the client has to be owned by a
 * shared_ptr.
 */
#include "net/YarrowhallHttpClient.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "core/CoroutineManager.h"
#include "core/Logger.h"
#include "core/NativeModule.h"
#include "core/RootServices.h"
#include "engine/Debug.h"
#include "fmt/format.h"

namespace Corlanix::Net {

using engine::WebRequest;
using engine::WebRequestResult;

namespace {

// Put before the command id of a failed request, so a failure of "login" arrives as "error:login"
// and subscribers can tell it from an answer.
const char* const kErrorPrefix = "error:";
const char* const kErrorText = "HttpClient error : ";
const char* const kFormContentType = "application/x-www-form-urlencoded;charset=utf8";
const char* const kLogPostErrorEvent = R"({"Method":"LogPostError"})";

// Takes an unsigned char because isalnum is undefined for negative values, which bytes from 0x80
// up would be as a signed char.
bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Disposes a request when the routine that made it ends, also when it is stopped early.
struct DisposeOnExit {
    std::shared_ptr<WebRequest> request;
    ~DisposeOnExit() {
        // The request may be null, either from the start or after a routine has disposed it itself
        // and reset the guard.
        if (request) request->Dispose();
    }
};

// Looks for upperText anywhere within a header name, not in the values. Names are upper-cased
// before the comparison, so upperText has to be in upper case already or it never matches.
bool AnyHeaderNameHolds(const WebRequest& www, std::string_view upperText) {
    for (const auto& [name, value] : www.GetResponseHeaders()) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper.find(upperText) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Works byte by byte, so a UTF-8 character of several bytes becomes several escapes: the bytes C3
// A9 give "%C3%A9". A space becomes "%20", not "+".
std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second: '/' is 0x2F, so
            // 2 and 15 pick "2" and "F".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Arguments

YarrowhallHttpArgument::YarrowhallHttpArgument(std::string cmdId, std::string host, std::string api)
    : Host(std::move(host)), API(std::move(api)), m_iCmdId(std::move(cmdId)) {}

YarrowhallHttpArgument::YarrowhallHttpArgument(std::string cmdId, std::string host, std::int32_t port, std::string api)
    : Host(std::move(host)), Port(port), API(std::move(api)), m_iCmdId(std::move(cmdId)) {}

YarrowhallHttpArgument::YarrowhallHttpArgument(std::string cmdId, std::string protocol, std::string host,
                                               std::int32_t port, std::string api)
    : Protocol(std::move(protocol)), Host(std::move(host)), Port(port), API(std::move(api)), m_iCmdId(std::move(cmdId)) {}

// Keeps the arguments in the order they were added, which is the order ArgumentText writes them. A
// duplicate key throws before anything is changed.
void YarrowhallHttpArgument::addArgument(const std::string& key, const std::string& value) {
    for (const auto& [name, existing] : m_pArgs) {
        if (name == key) throw std::invalid_argument("YarrowhallHttpArgument: the argument \"" + key + "\" was already added");
    }
    m_pArgs.emplace_back(key, value);
}

void YarrowhallHttpArgument::addArgument(const std::string& key, std::int32_t value) {
    addArgument(key, std::to_string(value));
}

void YarrowhallHttpArgument::addArgument(const std::string& key, float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    addArgument(key, ec == std::errc() ? std::string(buffer, end) : std::to_string(value));
}

// The port and the slash before API are written in every case, so API should not start with a
// slash of its own. Nothing is percent-encoded here.
std::string YarrowhallHttpArgument::Address() const {
    return Protocol + "://" + Host + ":" + std::to_string(Port) + "/" + API;
}

// Encodes names and values separately, so a '&' or '=' inside them cannot split the text: a =
// "1&2" and b = "x y" give "a=1%262&b=x%20y". Without arguments the text is empty.
std::string YarrowhallHttpArgument::ArgumentText() const {
    std::string text;
    for (const auto& [name, value] : m_pArgs) {
        if (!text.empty()) text += '&';
        text += PercentEncode(name);
        text += '=';
        text += PercentEncode(value);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Routines. They hold their client, so a routine never outlives it.

struct HttpClientAccess {
    using Client = YarrowhallHttpClient;
    using ClientPtr = std::shared_ptr<YarrowhallHttpClient>;

    static void QueueFailure(Client& client, const std::string& id, const std::string& error) {
        client.QueueText(kErrorPrefix + id, kErrorText + error);
    }

    // The id-based routine and the log routine.
    static engine::Routine IdRequest(ClientPtr self, std::string id, std::shared_ptr<WebRequest> www, bool isByte,
                                     bool isLog) {
        // Just a log request is disposed by this routine; otherwise the guard holds null and does
        // nothing.
        DisposeOnExit dispose{isLog ? www : nullptr};
        if (!www) {
            // A request that cannot be sent still ends in its one result.
            const std::string why = "no web request to send";
            if (!isLog) Logger::Warning(std::string("HttpClient request error : ") + why);
            QueueFailure(*self, id, why);
            if (isLog) self->RaiseNativeEvent(kLogPostErrorEvent);
            co_return;
        }
        // Both limits are set before the request is sent, and log requests have a timeout setting
        // of their own.
        www->SetTimeout(isLog ? self->settings_.logRequestTimeoutSeconds : self->settings_.requestTimeoutSeconds);
        www->SetBodyLimit(self->settings_.answerBodyLimit);
        co_await www->SendWebRequest();

        const WebRequestResult result = www->result();
        if (result == WebRequestResult::ConnectionError || result == WebRequestResult::ProtocolError) {
            // A failed log request skips this warning and raises the native event instead; the
            // failure is queued in both cases.
            if (!isLog) Logger::Warning("HttpClient request error : " + www->error());
            QueueFailure(*self, id, www->error());
            if (isLog) self->RaiseNativeEvent(kLogPostErrorEvent);
        } else if (result != WebRequestResult::Success) {
            // The answer arrived but could not be kept: still a failure for the caller.
            Logger::Error("requestHandler " + www->error());
            QueueFailure(*self, id, www->error());
            if (isLog) self->RaiseNativeEvent(kLogPostErrorEvent);
        } else if (isByte || www->HasResponseHeader("CONTENT-DISPOSITION")) {
            // A Content-Disposition header makes the answer go out as bytes even when the caller
            // asked for text.
            self->QueueBytes(id, www->data());
        } else {
            self->QueueText(id, www->text());
        }
    }

    // Reports to the callbacks directly from the routine, without the queue or an error text.
    // Either callback may be empty; the failure callback gets the request itself and can read its
    // result and error.
    static engine::Routine CallbackRequest(ClientPtr self, std::shared_ptr<WebRequest> www, Client::RequestCallback succAc,
                                           Client::RequestCallback failedAc) {
        if (!www) throw std::invalid_argument("YarrowhallHttpClient.request: no web request to send");
        www->SetTimeout(self->settings_.requestTimeoutSeconds);
        www->SetBodyLimit(self->settings_.answerBodyLimit);
        co_await www->SendWebRequest();
        if (www->result() == WebRequestResult::Success) {
            if (succAc) succAc(www);
        } else {
            if (failedAc) failedAc(www);
        }
    }

    static engine::Routine RedirectProbe(ClientPtr self, std::string cmd, std::string url) {
        auto www = WebRequest::Head(url);
        DisposeOnExit dispose{www};
        // With no redirect followed, the answer still carries the Location header that names the
        // target.
        www->SetRedirectLimit(0);
        www->SetTimeout(self->settings_.redirectTimeoutSeconds);
        www->SetBodyLimit(self->settings_.answerBodyLimit);
        co_await www->SendWebRequest();
        // The result is not checked: without a Location header, also after a failed request, the
        // url that was asked for is reported as the target. This routine therefore queues no
        // "error:" result.
        std::string target = www->HasResponseHeader("Location") ? www->GetResponseHeader("Location") : url;
        self->QueueText("redirect:" + cmd, std::move(target));
    }

    // The argument is taken by value because the routine goes on after its caller has returned,
    // when a reference could dangle.
    static engine::Routine FormPost(ClientPtr self, YarrowhallHttpArgument argument) {
        const std::string id = argument.CommandID();
        auto www = WebRequest::Post(argument.Address(), argument.ArgumentText(), kFormContentType);
        DisposeOnExit dispose{www};
        www->SetTimeout(self->settings_.formPostTimeoutSeconds);
        www->SetBodyLimit(self->settings_.answerBodyLimit);
        co_await www->SendWebRequest();

        const WebRequestResult result = www->result();
        const long status = www->responseCode();
        // A protocol error still counts as answered when it has a status. A 404 thus fails below
        // with its status text, while a request that got no status fails with the request's own
        // error.
        const bool answered = status != 0 && (result == WebRequestResult::Success || result == WebRequestResult::ProtocolError);
        if (answered) engine::Debug::LogWarning(fmt::format("StatusCode：{0}， description:{1}", status, www->statusText()));

        if (answered && result == WebRequestResult::Success && status >= 200 && status < 300) {
            // Wider than the test in IdRequest: a header whose name merely contains this text is
            // enough.
            if (AnyHeaderNameHolds(*www, "CONTENT-DISPOSITION")) {
                self->QueueBytes(id, www->data());
            } else {
                self->QueueText(id, www->text());
            }
        } else if (answered) {
            QueueFailure(*self, id, www->statusText());
        } else {
            QueueFailure(*self, id, www->error());
        }
        // Disposed now rather than after the wait for the end of the frame. Its data is already
        // queued, and resetting the guard prevents a second Dispose when the routine ends.
        www->Dispose();
        dispose.request.reset();
        co_await engine::WaitForEndOfFrame{};
    }
};

// ---------------------------------------------------------------------------------------------
// Client

YarrowhallHttpClient::YarrowhallHttpClient() = default;

void YarrowhallHttpClient::get(const YarrowhallHttpArgument& argument) {
    // The "?" is added even when there are no arguments.
    auto www = WebRequest::Get(argument.Address() + "?" + argument.ArgumentText());
    CoroutineManager::AddCoroutine(request(argument.CommandID(), std::move(www), false));
}

void YarrowhallHttpClient::get(const std::string& cmd, const std::string& url) {
    CoroutineManager::AddCoroutine(request(cmd, WebRequest::Get(url), false));
}

void YarrowhallHttpClient::post(const YarrowhallHttpArgument& argument) {
    std::vector<engine::MultipartSection> sections;
    // The whole argument text travels as a single section without a name, not as one section per
    // argument.
    sections.push_back(engine::MultipartSection::Data("", argument.ArgumentText(), ""));
    CoroutineManager::AddCoroutine(request(argument.CommandID(), WebRequest::Post(argument.Address(), sections), false));
}

void YarrowhallHttpClient::post(const std::string& id, const std::string& url, std::vector<std::uint8_t> data) {
    // Copies the bytes by range, so zero bytes inside the data are kept. The true below makes a
    // successful answer come back as bytes.
    auto www = WebRequest::Post(url, std::string(data.begin(), data.end()), "");
    CoroutineManager::AddCoroutine(request(id, std::move(www), true));
}

void YarrowhallHttpClient::postChinese(const YarrowhallHttpArgument& argument) {
    // Goes through FormPost, which sends the arguments as a url-encoded form body and not as a
    // multipart section as post does.
    CoroutineManager::AddCoroutine(HttpPostRequest(argument));
}

void YarrowhallHttpClient::getRedirectURL(const std::string& cmd, const std::string& url) {
    CoroutineManager::AddCoroutine(HttpClientAccess::RedirectProbe(shared_from_this(), cmd, url));
}

// Creates the routine without handing it to CoroutineManager; the caller does that, as get and
// post do.
engine::Routine YarrowhallHttpClient::request(std::string id, WebRequestPtr www, bool isByte) {
    return HttpClientAccess::IdRequest(shared_from_this(), std::move(id), std::move(www), isByte, false);
}

engine::Routine YarrowhallHttpClient::request(WebRequestPtr www, RequestCallback succAc, RequestCallback failedAc) {
    return HttpClientAccess::CallbackRequest(shared_from_this(), std::move(www), std::move(succAc), std::move(failedAc));
}

engine::Routine YarrowhallHttpClient::logRequest(std::string id, WebRequestPtr www, bool isByte) {
    return HttpClientAccess::IdRequest(shared_from_this(), std::move(id), std::move(www), isByte, true);
}

engine::Routine YarrowhallHttpClient::HttpPostRequest(YarrowhallHttpArgument argument) {
    return HttpClientAccess::FormPost(shared_from_this(), std::move(argument));
}

void YarrowhallHttpClient::releaseMessage() {
    // Take the whole list out first: results queued while it is handed out (also by a nested
    // call) go into the other list and come out next time.
    std::vector<HttpResponseOwner> delivering;
    // Switching the current list and swapping out the old one go together: with list 1 current,
    // list 2 receives new results while the content of list 1 is delivered.
    if (m_iCurrentMessageList == 1) {
        m_iCurrentMessageList = 2;
        delivering.swap(m_pMessageList1);
    } else {
        m_iCurrentMessageList = 1;
        delivering.swap(m_pMessageList2);
    }
    std::size_t i = 0;
    try {
        for (; i < delivering.size(); ++i) {
            HttpResponseOwner& message = delivering[i];
            // Checked for each message, since a handler may unsubscribe during delivery. Without a
            // ReceiveHttpHandler subscriber the message is dropped, bytes included, even if
            // ReceiveHttpBytesHandler has one.
            if (!ReceiveHttpHandler.HasSubscribers()) continue;
            if (message.Data) {
                if (ReceiveHttpBytesHandler.HasSubscribers()) {
                    // The content is moved out of the message into a local that lives for this one
                    // call.
                    const HttpData data(std::move(*message.Data));
                    ReceiveHttpBytesHandler(message.CmdId, data);
                }
            } else {
                const HttpData data(message.Result ? std::move(*message.Result) : std::string());
                ReceiveHttpHandler(message.CmdId, data);
            }
        }
    } catch (...) {
        // Keep the ones not yet handed out, ahead of anything newer.
        auto& current = m_iCurrentMessageList == 1 ? m_pMessageList1 : m_pMessageList2;
        // The message whose handler threw counts as handed out and is not repeated: if the third
        // of five throws, i is 2 and the fourth and fifth go back. The current list is looked up
        // again because a nested call may have switched it.
        current.insert(current.begin(), std::make_move_iterator(delivering.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                       std::make_move_iterator(delivering.end()));
        throw;
    }
}

void YarrowhallHttpClient::TestLuaToCs(const std::string& /*a*/, const std::string& /*b*/) {}

void YarrowhallHttpClient::QueueText(std::string id, std::string text) {
    auto& list = m_iCurrentMessageList == 1 ? m_pMessageList1 : m_pMessageList2;
    // Exactly one of text and bytes is set in a queued result; releaseMessage chooses the handler
    // by whether the bytes are there, so an empty text is still delivered as text.
    list.push_back(HttpResponseOwner{std::move(id), std::move(text), std::nullopt});
}

void YarrowhallHttpClient::QueueBytes(std::string id, std::vector<std::uint8_t> data) {
    auto& list = m_iCurrentMessageList == 1 ? m_pMessageList1 : m_pMessageList2;
    list.push_back(HttpResponseOwner{std::move(id), std::nullopt, std::move(data)});
}

void YarrowhallHttpClient::RaiseNativeEvent(const std::string& json) const {
    // Handed to the scripts' native-event handlers synchronously; a failure on the way is
    // logged and not passed on.
    try {
        if (nativeEventSink_) {
            // A sink that is set takes the event alone, and the native module is not looked up.
            nativeEventSink_(json);
            return;
        }
        std::shared_ptr<NativeModule> native = RootServices::FindModule<NativeModule>("NativeModule");
        if (!native) {
            Logger::Warning("HttpClient: no native module to raise the event " + json);
            return;
        }
        native->NotifyHandle(json);
    } catch (const std::exception& e) {
        Logger::Warning(std::string("HttpClient: raising the event ") + json + " failed: " + e.what());
    }
}

}  // namespace Corlanix::Net
