/*
 * Builds the address the update information is fetched from and decides whether a content address
 * is acceptable by its scheme or host. The address comes either from a callback installed at run
 * time, when the local hotfix mode is on, or from built-in parts that stored values can replace
 * for a limited number of calls. The callback is shared state guarded by g_lock and has to be set
 * before it is needed, otherwise the local address is empty.
 */
#include "core/Util.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/AppData.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"

namespace ScriptFramework {

namespace {

std::mutex g_lock;
Util::AddressSource g_localHotfixInfoUrl;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host of "scheme://[user@]host[:port][/...]" ("::1" for "[::1]"); empty when there is none.
std::string HostOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return {};
        return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

bool IsLoopbackHost(const std::string& host) {
    if (Lower(host) == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
    }
    return false;
}

}  // namespace

bool Util::IsTrustedContentAddress(std::string_view url) {
    const std::string lower = Lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    if (lower == "https://") return true;
    return IsLoopbackHost(HostOf(url));
}

std::string Util::NewUpdateInfoUrl() {
    const std::string countKey = RadavConst::NewUpdateURLValidCount();
    const int count = PersistentDataMgr::GetInt(countKey, 0);
    if (RadavConst::IsLocalHotfix()) {
        AddressSource source;
        {
            std::lock_guard lock(g_lock);
            source = g_localHotfixInfoUrl;
        }
        // The callback runs on a copy, after the lock is released, so it may itself call
        // SetLocalHotfixInfoUrlSource without a deadlock.
        const std::string address = source ? source() : std::string();
        Logger::Log("hotUpdateInfoUrl = " + address);
        return address;
    }
    std::string scheme = RadavConst::NewUpdateURLProtocol();
    std::string host = RadavConst::NewUpdateURLHost();
    std::string path = RadavConst::NewUpdateURLPath();
    const std::string protocolKey = RadavConst::NewUpdateURLProtocolKey();
    if (PersistentDataMgr::HasKey(protocolKey) && count > 0) {
        scheme = PersistentDataMgr::GetString(protocolKey, scheme);
        host = PersistentDataMgr::GetString(RadavConst::NewUpdateURLHostKey(), host);
        path = PersistentDataMgr::GetString(RadavConst::NewUpdateURLPathKey(), path);
        // Each call that uses the stored parts spends one use: a count of 2 serves two calls, and
        // the third returns to the built-in parts.
        PersistentDataMgr::SetInt(countKey, count - 1);
    }
    const auto channel = AppData::ChannelData();
    // A ChannelID of "a" with Branch "b" gives "channel=a_b"; without channel data the value stays
    // empty.
    std::string query = "channel=";
    if (channel) {
        query += channel->ChannelID;
        if (!channel->Branch.empty()) {
            query += "_" + channel->Branch;
        }
    }
    const std::string address = fmt::format("{}://{}/{}?{}", scheme, host, path, query);
    Logger::Log("hotUpdateInfoUrl = " + address);
    return address;
}

void Util::SetLocalHotfixInfoUrlSource(AddressSource source) {
    std::lock_guard lock(g_lock);
    g_localHotfixInfoUrl = std::move(source);
}

}  // namespace ScriptFramework
