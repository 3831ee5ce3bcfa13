#include "core/Util.h"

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

}  // namespace

std::string Util::NewUpdateInfoUrl() {
    const std::string countKey = RadavConst::NewUpdateURLValidCount();
    const int count = PersistentDataMgr::GetInt(countKey, 0);
    if (RadavConst::IsLocalHotfix()) {
        AddressSource source;
        {
            std::lock_guard lock(g_lock);
            source = g_localHotfixInfoUrl;
        }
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
        PersistentDataMgr::SetInt(countKey, count - 1);
    }
    const auto channel = AppData::ChannelData();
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
