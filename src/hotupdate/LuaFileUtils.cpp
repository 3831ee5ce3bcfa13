/*
 * Turns script names into script bytes from two sources. Bundled scripts go through the search
 * patterns and the Versions lookup to a text asset; downloaded ones are read from the config
 * cache, compared with the MD5 in the local version file and only then decrypted. A download that
 * fails this comparison gives nothing and a logged error, while an unreadable file or a missing
 * key throws. The watcher at the end collects the names of changed script files in a static set.
 */
#include "hotupdate/LuaFileUtils.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/DirectoryWatcher.h"
#include "core/Logger.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Resources.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Versions.h"
#include "net/Packet.h"

namespace {

// Strips a single ending, in place and case-sensitively: a.lua.lua becomes a.lua.
bool DropLuaExtension(std::string& name) {
    constexpr std::string_view ext = ".lua";
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
        name.resize(name.size() - ext.size());
        return true;
    }
    return false;
}

// Replaces each question mark in the pattern, so res/?.lua with the name ui/main gives
// res/ui/main.lua.
std::string Fill(const std::string& pattern, const std::string& name) {
    std::string path;
    path.reserve(pattern.size() + name.size());
    for (char c : pattern) {
        if (c == '?') path += name;
        else path += c;
    }
    return path;
}

std::string ConfigCacheFolder() {
    return engine::Application::persistentDataPath() + "/" + LuaFileUtils::kConfigCacheFolder;
}

// The local "Version.txt" entry of a config name, or none (with the reason) when the file is
// missing, unreadable, not an object of texts, or has no non-empty entry.
std::optional<std::string> VersionEntry(const std::string& name, std::string& why) {
    const std::string path = ConfigCacheFolder() + "/" + LuaFileUtils::kVersionFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = fmt::format("cannot open \"{}\"", path);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The false argument turns parse exceptions off. Malformed text gives a discarded value, which
    // fails the object test just as an array or a number does.
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) {
        why = fmt::format("\"{}\" is not a JSON object", path);
        return std::nullopt;
    }
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        why = fmt::format("\"{}\" has no MD5 entry for \"{}\"", path, name);
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::string LuaFileUtils::ConfigCachePath() { return ConfigCacheFolder(); }

std::optional<std::string> LuaFileUtils::ConfigVersionEntry(const std::string& name, std::string& why) {
    return VersionEntry(name, why);
}

LuaFileUtils& LuaFileUtils::Instance() {
    static LuaFileUtils instance;
    return instance;
}

void LuaFileUtils::AddSearchPath(std::string folder) {
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "?.lua";
    for (const auto& p : searchPaths_) {
        if (p == folder) return;
    }
    searchPaths_.push_back(std::move(folder));
}

std::optional<std::string> LuaFileUtils::FindFile(std::string fileName) const {
    // An empty name gives an empty path, not a miss, and logs nothing. ReadMorvaneFile therefore
    // tests for both.
    if (fileName.empty()) return std::string();
    DropLuaExtension(fileName);
    // The first pattern that matches wins, so a folder added earlier hides a script of the same
    // name in a later one.
    for (const auto& pattern : searchPaths_) {
        std::string path = Fill(pattern, fileName);
        if (morvane::Versions::Contains(path)) return path;
    }
    std::string miss = "Lua Miss!" + fileName + ">>";
    for (const auto& pattern : searchPaths_) miss += "|" + Fill(pattern, fileName);
    engine::Debug::LogError(miss);
    return std::nullopt;
}

std::optional<LuaFileUtils::Bytes> LuaFileUtils::ReadFile(const std::string& fileName) const {
    return ReadMorvaneFile(fileName);
}

std::optional<LuaFileUtils::Bytes> LuaFileUtils::ReadMorvaneFile(const std::string& fileName) const {
    std::optional<std::string> path = FindFile(fileName);
    if (!path || path->empty()) return std::nullopt;
    std::shared_ptr<morvane::Asset> handle = morvane::Asset::Load(*path, engine::AssetType::Text);
    if (!handle) return std::nullopt;
    std::optional<Bytes> bytes;
    // The bytes go into a value of their own before the handle is released. An asset that is
    // absent or not a text leaves the result empty.
    if (auto* text = dynamic_cast<engine::TextAsset*>(handle->asset.get())) bytes = text->bytes();
    // The handle holds a reference whatever the outcome of the load; give it back.
    handle->Release();
    return bytes;
}

// Returns the bytes as stored, before any MD5 test or decryption; ReadCheckedDownloadScript adds
// both. Failures to open or read throw.
LuaFileUtils::Bytes LuaFileUtils::ReadDownloadFile(std::string fileName) {
    DropLuaExtension(fileName);
    // The name comes from a download address: it must stay inside "ConfigCache".
    ScriptFramework::Util::CheckFileName(fileName, false);
    const std::string path = ConfigCacheFolder() + "/" + fileName + ".lua";
    // Binary mode keeps the bytes exact, which the MD5 taken over them depends on.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("cannot open \"{}\": {}", path, std::strerror(errno)));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::runtime_error(fmt::format("cannot read \"{}\"", path));
    return out.str();
}

std::optional<LuaFileUtils::Bytes> LuaFileUtils::ReadCheckedDownloadScript(const std::string& fileName) {
    Bytes stored = ReadDownloadFile(fileName);
    std::string name = fileName;
    DropLuaExtension(name);
    std::string why;
    std::optional<std::string> expected = VersionEntry(name, why);
    if (!expected) {
        Logger::Error(fmt::format("DoDownloadFile: {}.lua is not run: {}", name, why));
        return std::nullopt;
    }
    // The MD5 covers the stored, still encrypted bytes, so a mismatch returns before the key is
    // even read. The texts are compared exactly, so the entry must use the same letter case as
    // Util::md5.
    const std::string actual = ScriptFramework::Util::md5(stored);
    if (actual != *expected) {
        Logger::Error(fmt::format("DoDownloadFile: {}.lua is not run: its MD5 {} does not match {} in {}", name, actual,
                                  *expected, kVersionFileName));
        return std::nullopt;
    }
    // Decrypt is given the length as an int, and a larger size would not survive that cast.
    if (stored.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error(fmt::format("DoDownloadFile: {}.lua is too large", name));
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(stored.data());
    Corlanix::TCP::Bytes plain = Corlanix::TCP::Packet::Decrypt(ScriptFileKey(), std::span<const std::uint8_t>(data, stored.size()),
                                                                0, static_cast<int>(stored.size()));
    return Bytes(plain.begin(), plain.end());
}

// Reads the setting anew on each call and throws when it is absent or empty, so decryption does
// not start without a key.
std::string LuaFileUtils::ScriptFileKey() {
    std::shared_ptr<engine::DataObject> settings;
    try {
        settings = engine::Resources::Load<engine::DataObject>(kSettingsPath);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("cannot read the script-file key setting \"{}\": {}", kSettingsPath, e.what()));
    }
    if (!settings) throw std::runtime_error(fmt::format("the script-file key setting \"{}\" is missing", kSettingsPath));
    const nlohmann::json& fields = settings->fields();
    auto it = fields.find(kKeySetting);
    // get_ptr gives null for a value that is not a string, so a wrong type is reported as missing
    // too.
    const std::string* key = it == fields.end() ? nullptr : it->get_ptr<const std::string*>();
    if (key == nullptr || key->empty()) {
        throw std::runtime_error(fmt::format("the setting \"{}\" is missing from \"{}\"", kKeySetting, kSettingsPath));
    }
    return *key;
}

// As a set, it keeps one entry however often the same file changes.
std::set<std::string> LuaFileWatcher::_changedFiles;

// Removes each .lua in the path, then takes what follows the first Scripts_lua and its separator,
// with dots for slashes: /p/Scripts_lua/ui/main.lua gives ui.main.
void LuaFileWatcher::LuaFileOnChanged(const std::string& fullPath) {
    std::string path;
    for (std::size_t i = 0; i < fullPath.size();) {
        if (fullPath.compare(i, 4, ".lua") == 0) {
            i += 4;
        } else {
            path += fullPath[i++];
        }
    }
    constexpr std::string_view folder = "Scripts_lua";
    const std::size_t at = path.find(folder);
    // substr throws when its start lies past the end, so a path that stops at the folder name is
    // dropped here. A start exactly at the end passes and gives an empty name, which is not
    // inserted.
    if (at == std::string::npos || at + folder.size() + 1 > path.size()) return;
    std::string name = path.substr(at + folder.size() + 1);
    for (char& c : name) {
        if (c == '\\' || c == '/') c = '.';
    }
    if (!name.empty()) _changedFiles.insert(std::move(name));
}

// The static pointer keeps the watcher alive between calls, and the returned one shares ownership.
// A caller has to drop the pointer from an earlier call for the reset to end that watcher.
std::shared_ptr<DirectoryWatcher> LuaFileWatcher::CreateLuaFileWatcher() {
    static std::shared_ptr<DirectoryWatcher> watcher;
    // The earlier watcher goes first, so two never watch the folder at once.
    watcher.reset();
    watcher = std::make_shared<DirectoryWatcher>(engine::Application::dataPath() + "/" + kWatchedFolder,
                                                 [](const std::string& fullPath) { LuaFileOnChanged(fullPath); });
    return watcher;
}
