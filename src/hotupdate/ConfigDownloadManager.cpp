/*
 * Downloads script files into the config cache, checks them against a version file and runs them.
 * Initialize sets the folder and the version address, then starts a check that compares the
 * fetched version with the stored one and sets isNeedDownload, which makes the base StartDownload
 * pass over cached files. IsCachedLocally accepts a file only when its MD5 equals its version
 * entry, and TriggerDownloadComplete runs the script before the completion is announced.
 */
#include "hotupdate/ConfigDownloadManager.h"

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/CoroutineManager.h"
#include "hotupdate/LuaFileUtils.h"
#include "core/LuaModule.h"
#include "core/Logger.h"
#include "core/RootServices.h"
#include "engine/WebRequest.h"
#include "hotupdate/DownloadFiles.h"
#include "hotupdate/morvane/Files.h"

namespace {

// A version file: a JSON object whose values are all texts. None otherwise.
std::optional<nlohmann::json> TextObject(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    for (const auto& [key, value] : doc.items()) {
        // One value of another type refuses the whole document, so VersionOf can read "Version" as
        // a text without checking its type.
        if (!value.is_string()) return std::nullopt;
    }
    return doc;
}

// Its "Version"; none when it is not such an object or has none.
std::optional<std::string> VersionOf(const std::string& text) {
    std::optional<nlohmann::json> doc = TextObject(text);
    if (!doc) return std::nullopt;
    auto it = doc->find("Version");
    if (it == doc->end()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ConfigDownloadManager* ConfigDownloadManager::Instance() {
    static ConfigDownloadManager _mInstance;
    return &_mInstance;
}

void ConfigDownloadManager::ResetState() {
    BaseDownloadManager::ResetState();
    versionUrl_.clear();
}

void ConfigDownloadManager::Initialize() {
    SetCacheDirectory(LuaFileUtils::ConfigCachePath());
    versionUrl_ = download_files::AppSetting(kVersionUrlSetting);
    // Comes last, since the routine reads both the folder and the address.
    CheckDownload();
}

void ConfigDownloadManager::CheckDownload() { Corlanix::CoroutineManager::AddCoroutine(DownloadCDNVersion()); }

engine::Routine ConfigDownloadManager::DownloadCDNVersion() {
    auto request = engine::WebRequest::Get(versionUrl_);
    request->SetTimeout(kVersionTimeoutSeconds);
    co_await request->SendWebRequest();
    if (request->result() != engine::WebRequestResult::Success) {
        Logger::Warning(fmt::format("ConfigDownloadManager: the version check failed: {}. URL: {}", request->error(), versionUrl_));
        // With no version to compare, cached files are treated as outdated.
        isNeedDownload = true;
        co_return;
    }
    const std::string fetched = request->text();
    request->Dispose();
    std::optional<std::string> version = VersionOf(fetched);
    if (!version) {
        Logger::Warning("ConfigDownloadManager: the fetched " + std::string(LuaFileUtils::kVersionFileName) +
                        " is not an object of texts with a \"Version\"");
        // A malformed answer leaves isNeedDownload and the stored file as they were.
        co_return;
    }
    const std::string localPath = _cacheDirectory + "/" + LuaFileUtils::kVersionFileName;
    // The stored version must be read before WriteWhole replaces it. Stored 1.2 and fetched 1.3
    // compare above 0 and set the flag, equal versions clear it, and a missing or unreadable
    // stored version sets it.
    std::optional<std::string> local;
    if (auto text = morvane::ReadFile(localPath)) local = VersionOf(*text);
    // Texts in dictionary order, as the version files have always been compared.
    isNeedDownload = !local || version->compare(*local) > 0;
    std::string error;
    // The whole fetched text is stored, not just its "Version", and also when it is not newer;
    // IsCachedLocally rejects every file while this one is missing.
    if (!download_files::WriteWhole(localPath, std::vector<std::uint8_t>(fetched.begin(), fetched.end()), error)) {
        Logger::Error(fmt::format("ConfigDownloadManager: cannot store {}: {}", localPath, error));
    }
}

std::string ConfigDownloadManager::GetCacheFilePath(const std::string& url) {
    if (url.empty() || _cacheDirectory.empty()) return {};
    const std::string name = GetFileName(url);
    if (!IsSafeCacheName(name)) return {};
    return _cacheDirectory + "/" + name + ".lua";
}

bool ConfigDownloadManager::IsCachedLocally(const std::string& url) {
    const std::string localPath = _cacheDirectory + "/" + LuaFileUtils::kVersionFileName;
    auto text = morvane::ReadFile(localPath);
    if (!text || !TextObject(*text)) return false;
    std::string why;
    std::optional<std::string> entry = LuaFileUtils::ConfigVersionEntry(GetFileName(url), why);
    const std::string path = GetCacheFilePath(url);
    // These checks come before the hash, so a file is read in full only when there is an entry to
    // compare with.
    if (!entry || path.empty() || !morvane::FileExists(path)) return false;
    try {
        return CalculateMD5Hash(path) == *entry;
    } catch (const std::exception& e) {
        Logger::Warning(e.what());
        return false;
    }
}

void ConfigDownloadManager::TriggerDownloadComplete(const std::string& url, bool success) {
    const std::string name = GetFileName(url);
    auto lua = RootServices::FindModule<LuaModule>("LuaModule");
    // The file's presence decides, not success: after a failed fetch an older cached copy still
    // runs.
    if (lua && IsSafeCacheName(name) && !_cacheDirectory.empty() && morvane::FileExists(_cacheDirectory + "/" + name + ".lua")) {
        try {
            lua->DoDownloadFile(name + ".lua");
        } catch (const std::exception& e) {
            // Caught here so that a failing script does not keep the completion below from being
            // announced.
            Logger::Error(fmt::format("ConfigDownloadManager: {}.lua failed: {}", name, e.what()));
        }
    }
    BaseDownloadManager::TriggerDownloadComplete(url, success);
}
