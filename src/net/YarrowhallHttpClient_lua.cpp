// YarrowhallHttpClient, YarrowhallHttpArgument and NetWorkUtils for the scripts
// (Corlanix.Net.*).
//
// Results reach the scripts as texts or byte strings. The routines that the client hands back
// (request, logRequest, HttpPostRequest) start on CoroutineManager here and give the routine's
// handle, which coroutine.waitFor accepts. The delegates are objects with Add, Remove, Clear and
// count (see docs/scripting.md).

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/CoroutineManager.h"
#include "core/YarrowhallDelegates_lua.h"
#include "lua/SharedMember.h"
#include "lua/Class.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "net/YarrowhallHttpClientBindings.h"

namespace lua {

// A result: a text or a byte buffer, both a Lua string of exactly their bytes.
template <>
struct Stack<Corlanix::Net::HttpData> {
    // The length goes along with the data, so zero bytes inside an answer do not cut the Lua
    // string short. Scripts get the same kind of value for both alternatives and can tell them
    // apart by the delegate that delivered it.
    static void Push(lua_State* L, const Corlanix::Net::HttpData& v) {
        if (const auto* text = std::get_if<std::string>(&v)) {
            lua_pushlstring(L, text->data(), text->size());
        } else {
            // The variant has just two alternatives, so when get_if finds no text the byte buffer
            // is what is left.
            const auto& bytes = std::get<std::vector<std::uint8_t>>(v);
            lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }
    // lua_type keeps this strict: lua_isstring would also accept a number, since Lua converts
    // numbers to strings on demand.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    // Lua has a single string type, so nothing shows whether a script meant text or bytes. A value
    // read from a script becomes the text alternative, never the byte buffer.
    static Corlanix::Net::HttpData Get(lua_State* L, int i) { return Stack<std::string>::Get(L, i); }
};

}  // namespace lua

namespace Corlanix::Net {

namespace {

using Client = YarrowhallHttpClient;
using Argument = YarrowhallHttpArgument;

// A Lua number as the argument's text: whole numbers in range as integers, others as floats.
void AddNumber(Argument& a, const std::string& key, double value) {
    // The cast drops the fraction, so comparing the result with the value tells whether it was
    // whole: 3.0 becomes 3, matches and is sent as "3", while 2.5 becomes 2, differs and takes the
    // float branch. The explicit casts are needed because a plain double would be ambiguous
    // between the integer and float overloads of addArgument.
    if (value == static_cast<double>(static_cast<std::int32_t>(value))) {
        a.addArgument(key, static_cast<std::int32_t>(value));
    } else {
        // Narrowing to float keeps the text short (0.1 is sent as "0.1") but costs precision:
        // 16777217.5 becomes the float 16777218 before it is turned into text.
        a.addArgument(key, static_cast<float>(value));
    }
}

}  // namespace

// Three delegate types serve the client's four delegate properties, because ReceiveHttpHandler and
// ReceiveHttpBytesHandler are both an HttpEventHandler.
void BindYarrowhallHttpClient(lua::State& state) {
    lua::BindDelegate<HttpErrorDelegate>(state, "Corlanix.Net.HttpErrorDelegate");
    lua::BindDelegate<HttpEventHandler>(state, "Corlanix.Net.HttpEventHandler");
    lua::BindDelegate<NetDetectionHandler>(state, "Corlanix.Net.NetDetectionHandler");

    // The three New overloads differ in their number of parameters: three, four with a port, five
    // with a protocol as well.
    lua::Class<Argument>(state, "Corlanix.Net.YarrowhallHttpArgument")
        .Static("New", [](const std::string& id, const std::string& host, const std::string& api) {
            return std::make_shared<Argument>(id, host, api);
        })
        .Static("New", [](const std::string& id, const std::string& host, std::int32_t port, const std::string& api) {
            return std::make_shared<Argument>(id, host, port, api);
        })
        .Static("New", [](const std::string& id, const std::string& protocol, const std::string& host, std::int32_t port,
                          const std::string& api) { return std::make_shared<Argument>(id, protocol, host, port, api); })
        .Property("CommandID", [](Argument& a) { return a.CommandID(); })
        .Property("Args", [](Argument& a) {
            // Scripts get a copy sorted by name, so it shows neither the order of adding nor later
            // additions: "b" added before "a" is listed after it, although the query still sends
            // "b" first. No pair is lost in the map, because addArgument refuses a repeated name.
            std::map<std::string, std::string> args(a.Args().begin(), a.Args().end());
            return args;
        })
        .Property<&Argument::Protocol>("Protocol")
        .Property<&Argument::Host>("Host")
        .Property<&Argument::Port>("Port")
        .Property<&Argument::API>("API")
        .Method("addArgument", [](Argument& a, const std::string& key, const std::string& value) { a.addArgument(key, value); })
        .Method("addArgument", [](Argument& a, const std::string& key, double value) { AddNumber(a, key, value); });

    // No New is bound, so scripts reach the client through getInstance. That is the same object
    // whose releaseMessage the run state calls each frame, which is how results queued here come
    // out.
    lua::Class<Client>(state, "Corlanix.Net.YarrowhallHttpClient")
        .Static<&Client::getInstance>("getInstance")
        .Property("HttpErrorHandler", [](Client& c) { return lua::SharedMember(c, c.HttpErrorHandler); })
        .Property("ReceiveHttpHandler", [](Client& c) { return lua::SharedMember(c, c.ReceiveHttpHandler); })
        .Property("ReceiveHttpBytesHandler", [](Client& c) { return lua::SharedMember(c, c.ReceiveHttpBytesHandler); })
        .Property("ReceiveNetDetectionHandler", [](Client& c) { return lua::SharedMember(c, c.ReceiveNetDetectionHandler); })
        .Property<&Client::scriptId>("__id")
        .Property<&Client::scriptName>("__name")
        .Method("get", [](Client& c, Argument& a) { c.get(a); })
        .Method("get", [](Client& c, const std::string& cmd, const std::string& url) { c.get(cmd, url); })
        .Method("post", [](Client& c, Argument& a) { c.post(a); })
        .Method("post", [](Client& c, const std::string& id, const std::string& url, lua::Bytes data) {
            // The bytes are a by-value parameter of this lambda, so they can be moved into the
            // request body instead of being copied again.
            c.post(id, url, std::move(data));
        })
        .Method("postChinese", [](Client& c, Argument& a) { c.postChinese(a); })
        .Method("getRedirectURL", [](Client& c, const std::string& cmd, const std::string& url) { c.getRedirectURL(cmd, url); })
        .Method("request",
                [](Client& c, const std::string& id, std::shared_ptr<engine::WebRequest> www, bool isByte) {
                    // The client's request only builds the routine; AddCoroutine is what starts
                    // it. The web request is moved into the routine, which keeps it alive even
                    // when the script drops its own reference.
                    return CoroutineManager::AddCoroutine(c.request(id, std::move(www), isByte));
                })
        .Method("request",
                [](Client& c, std::shared_ptr<engine::WebRequest> www, std::function<void(std::shared_ptr<engine::WebRequest>)> succ,
                   std::function<void(std::shared_ptr<engine::WebRequest>)> failed) {
                    // Both stay empty unless the script gave a function. Wrapping an empty one in
                    // a lambda would make it look present to the client, and the call would then
                    // throw std::bad_function_call.
                    Client::RequestCallback s, f;
                    if (succ) s = [succ](const Client::WebRequestPtr& w) { succ(w); };
                    if (failed) f = [failed](const Client::WebRequestPtr& w) { failed(w); };
                    return CoroutineManager::AddCoroutine(c.request(std::move(www), std::move(s), std::move(f)));
                })
        .Method("logRequest",
                [](Client& c, const std::string& id, std::shared_ptr<engine::WebRequest> www, bool isByte) {
                    // Unlike request, this routine disposes the web request when it ends, so a
                    // script must not read from it after waiting for the handle.
                    return CoroutineManager::AddCoroutine(c.logRequest(id, std::move(www), isByte));
                })
        .Method("HttpPostRequest", [](Client& c, Argument& a) { return CoroutineManager::AddCoroutine(c.HttpPostRequest(a)); })
        .Method<&Client::releaseMessage>("releaseMessage")
        .Method("TestLuaToCs", [](Client&, lua_State*) {});
}

void BindNetWorkUtils(lua::State& state) {
    lua::Class<NetWorkUtils>(state, "Corlanix.Net.NetWorkUtils")
        .Constant("NET_WORK_PERMISSION", NetWorkUtils::NET_WORK_PERMISSION)
        .Static<&NetWorkUtils::OpenNetworkDetection>("OpenNetworkDetection")
        .Static<&NetWorkUtils::IsConnectedNetwork>("IsConnectedNetwork")
        .Static<&NetWorkUtils::HasNetWorkPermission>("HasNetWorkPermission")
        .Static<&NetWorkUtils::RequestNetWorkPermission>("RequestNetWorkPermission")
        .Static<&NetWorkUtils::ResolveHostNameToIP>("ResolveHostNameToIP")  // address, error
        .Static("PingCheck", [](const std::string& host, std::function<void(int, std::string)> callback) {
            // Left empty when the script gave no callback, so that PingCheck receives an empty
            // function and not a wrapper around one. The lambda only adapts the error text from a
            // reference to a value.
            std::function<void(int, const std::string&)> cb;
            if (callback) cb = [callback](int time, const std::string& error) { callback(time, error); };
            return CoroutineManager::AddCoroutine(NetWorkUtils::PingCheck(host, std::move(cb)));
        });
}

void RegisterHttpBindings(lua::State& state) {
    BindYarrowhallHttpClient(state);
    BindNetWorkUtils(state);
}

}  // namespace Corlanix::Net
