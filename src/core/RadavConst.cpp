/*
 * Keeps a table of named texts behind one re-entrant lock, and works out the server code and
 * version label from it, the channel record and stored preferences. The generated getters and
 * setters and the by-name Get and Set go through Ready(), which fills the table on the first use
 * and then stores the server code. That set-up calls back into the same public functions, so the
 * phase has to move on before the callbacks run. Reset() puts the phase back to Empty and the next
 * use starts over.
 */
#include "core/RadavConst.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "engine/Resources.h"
#include "engine/SystemInfo.h"
#include "core/LocalHotfix.h"

namespace {

// One string per name in the two header lists. A name added there also gets its accessors and its
// table entry, but its value still has to be set in SetTexts().
struct Texts {
#define RADAV_CONST_FIELD(name) std::string name;
    RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_FIELD)
    RADAV_CONST_READONLY_TEXTS(RADAV_CONST_FIELD)
#undef RADAV_CONST_FIELD
};

enum class Phase { Empty, Initialising, Ready };

struct State {
    std::recursive_mutex lock;
    Phase phase = Phase::Empty;
    Texts texts;
    RadavConst::LanguageSource language;
};

State& S() {
    static State state;
    return state;
}

// A deployment setting of the built-in settings object; empty (with an error) when missing.
std::string Setting(const nlohmann::json* fields, const char* name) {
    if (fields != nullptr) {
        const auto it = fields->find(name);
        if (it != fields->end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    Logger::Error(fmt::format("RadavConst: the setting \"{}\" is missing from \"{}\"", name, RadavConst::kSettingsPath));
    return {};
}

void SetTexts(Texts& t) {
    std::shared_ptr<engine::DataObject> settings;
    try {
        settings = engine::Resources::Load<engine::DataObject>(RadavConst::kSettingsPath);
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("RadavConst: cannot read \"{}\": {}", RadavConst::kSettingsPath, e.what()));
    }
    // Points into the settings object, which the shared pointer keeps alive until this function
    // ends. A load that throws, a null result and fields that are not a JSON object all end as a
    // null pointer, and each of the three Setting() calls below then logs an error and yields an
    // empty text.
    const nlohmann::json* fields = settings ? &settings->fields() : nullptr;
    if (fields != nullptr && !fields->is_object()) {
        fields = nullptr;
    }

    t.SvnVersionKey = "SvnVersionKey";
    t.NewUpdateInfoFile = "NewUpdate.txt";
    t.LuaInfoFileName = "LuaVersionFile.txt";
    t.LuaVersionFileName = "Lua_MD5";
    t.ServerInfoBundleName = "Info";
    t.LocalInfoBundleName = "Info_Local";
    t.LocalFileVersionName = "Info_Version";
    t.LanguageBundleName = "language";
    t.CSLanguageZipName = "CSLanguage.zip";
    t.SupportLanguage = "SupportLanguage";
    t.SupportLanguageFileName = "SupportLanguage.txt";
    t.CSLanguageVersionFileName = "CSLanguageVersion.txt";
    t.SupportLanguageBundleName = "Language/SupportLanguage";
    t.PrefabLabelLanguage = "PrefabLabelIn_{0}";
    t.PrefabLabelLanguageBundleName = "Language/PrefabLabelIn_{0}";
    t.DeviceTimeStampKey = "DeviceTimeStampKey";
    t.RunningKey = "RunningKey";
    t.LoadingViewPath = "UI/Reservation/Prefab/Loading";
    t.UpdateTextPath = "UI/Reservation/Prefab/UpdateText";
    t.TipsViewPath = "UI/Reservation/Prefab/LocalTipsPanel";
    t.NetDetectionViewPath = "UI/Reservation/Prefab/UINetWorkDetection";
    t.CSLanguageVersionKey = "CSLanguageVersionKey";
    t.NewUpdateURLProtocolKey = "NewUpdateURLProtocolKey";
    t.NewUpdateURLHostKey = "NewUpdateURLHostKey";
    t.NewUpdateURLPathKey = "NewUpdateURLPathKey";
    t.NewUpdateURLValidCount = "NewUpdateURLValidCount";
    t.LocalNewUpdateVersionKey = "IsSkipLocalNewUpdateKey";
    t.InGameConsolePrefabPath = "UI/InGameDebugConsole";
    t.ZtReporterID = "2011";
    t.ZtReporterUrl = Setting(fields, "ZtReporterUrl");
    t.NewUpdateURLProtocol = "https";
    t.NewUpdateURLHost = Setting(fields, "NewUpdateURLHost");
    t.NewUpdateURLPath = "version/upgrade/client_update_config";
    t.CDNNewUpdateURL = Setting(fields, "CDNNewUpdateURL");
}

// Sets the texts and runs SetServerConfig on the first use. A use from inside that set-up
// (same thread, the lock is re-entrant) finds the phase Initialising and goes on with the
// texts already set.
State& Ready() {
    State& s = S();
    std::lock_guard lock(s.lock);
    if (s.phase != Phase::Empty) {
        return s;
    }
    // Set before the callbacks: SetServerConfig() enters Ready() again, and with the phase still
    // Empty the set-up would start over without end.
    s.phase = Phase::Initialising;
    SetTexts(s.texts);
    // A failure here is logged and the phase still becomes Ready, so the texts stay usable and the
    // set-up is not tried again until Reset().
    try {
        RadavConst::SetServerConfig();
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("RadavConst.SetServerConfig failed: {}", e.what()));
    }
    s.phase = Phase::Ready;
    return s;
}

std::string Read(std::string Texts::*field) {
    State& s = Ready();
    std::lock_guard lock(s.lock);
    return s.texts.*field;
}

void WriteText(std::string Texts::*field, std::string value) {
    State& s = Ready();
    std::lock_guard lock(s.lock);
    s.texts.*field = std::move(value);
}

struct Entry {
    std::string_view name;
    std::string Texts::*field;
    bool readOnly;
};

// Built once, writable names first. The names are views of string literals made by the macros, so
// they last for the whole run and Names() can hand out the same views.
const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
#define RADAV_CONST_ENTRY_W(name) {#name, &Texts::name, false},
#define RADAV_CONST_ENTRY_R(name) {#name, &Texts::name, true},
        RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_ENTRY_W) RADAV_CONST_READONLY_TEXTS(RADAV_CONST_ENTRY_R)
#undef RADAV_CONST_ENTRY_W
#undef RADAV_CONST_ENTRY_R
    };
    return entries;
}

const Entry& Find(std::string_view name) {
    for (const Entry& e : Entries()) {
        if (e.name == name) return e;
    }
    throw std::invalid_argument(fmt::format("RadavConst has no text named \"{}\"", name));
}

// Copies the callback under the lock and calls it after the block has released its hold. During
// the first-use set-up Ready() still holds the lock further up the same thread, so a source must
// not wait for another thread that uses RadavConst.
std::string SystemLanguage() {
    RadavConst::LanguageSource source;
    {
        State& s = S();
        std::lock_guard lock(s.lock);
        source = s.language;
    }
    return source ? source() : std::string();
}

// Changes ASCII letters only, whatever the locale: "PT" becomes "pt" and other bytes stay as they
// are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

#define RADAV_CONST_DEFINE_GET(name) \
    std::string RadavConst::name() { return Read(&Texts::name); }
#define RADAV_CONST_DEFINE_SET(name) \
    void RadavConst::Set##name(std::string value) { WriteText(&Texts::name, std::move(value)); }
RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_DEFINE_GET)
RADAV_CONST_WRITABLE_TEXTS(RADAV_CONST_DEFINE_SET)
RADAV_CONST_READONLY_TEXTS(RADAV_CONST_DEFINE_GET)
#undef RADAV_CONST_DEFINE_GET
#undef RADAV_CONST_DEFINE_SET

std::string RadavConst::Get(std::string_view name) { return Read(Find(name).field); }

void RadavConst::Set(std::string_view name, std::string value) {
    const Entry& e = Find(name);
    if (e.readOnly) {
        throw std::invalid_argument(fmt::format("RadavConst.{} is read-only", name));
    }
    WriteText(e.field, std::move(value));
}

bool RadavConst::IsReadOnly(std::string_view name) { return Find(name).readOnly; }

const std::vector<std::string_view>& RadavConst::Names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const Entry& e : Entries()) v.push_back(e.name);
        return v;
    }();
    return names;
}

std::string RadavConst::GetServerCode() {
    Ready();
    const auto channel = AppData::ChannelData();
    const std::string id = channel ? channel->ChannelID : std::string();
    // Channels with a fixed code are checked before the stored one, so "2001" gives "pt" even when
    // "es" is stored.
    if (id == "2001") {
        return "pt";
    }
    if (id == "2003" || id == "1003") {
        return "es";
    }
    // SetServerConfig() stores a code on the first use, so later calls normally end here and the
    // language no longer counts.
    const std::string stored = PersistentDataMgr::GetString(kServerCodeKey);
    if (!stored.empty()) {
        return stored;
    }
    const std::string language = Lower(SystemLanguage());
    static constexpr std::string_view kPortugueseFirst[] = {"2004", "1004", "2006", "2101",
                                                            "2005", "1005", "2009", "1009"};
    // Ids in this list get "es" for any language but "pt"; the ids left over get "pt" for any
    // language but "es". With the language "fr", "2004" gives "es" while an empty id (no channel
    // record) gives "pt".
    for (std::string_view c : kPortugueseFirst) {
        if (id == c) {
            return language == "pt" ? "pt" : "es";
        }
    }
    return language == "es" ? "es" : "pt";
}

void RadavConst::SetServerConfig() {
    Ready();
    const std::string code = GetServerCode();
    // Narrows the result to two values: a stored "mx" on a channel without a fixed code is
    // replaced with "pt".
    PersistentDataMgr::SetString(kServerCodeKey, code == "es" ? "es" : "pt");
}

std::string RadavConst::GetClientVersionLabel() {
    Ready();
    const auto channel = AppData::ChannelData();
    if (!channel) {
        return {};
    }
    // The key comes from its getter, so a script that overwrites SvnVersionKey changes which
    // preference is looked up.
    const int number = PersistentDataMgr::GetInt(SvnVersionKey(), channel->Svn);
    const char* edition = channel->ModuleCtl == 0 ? "Pro" : "Standard";
    // Tested first, so this switch wins over debug mode and leaves out the branch and the code, as
    // in V1.2.0_HotUp_345_Pro.
    if (IsLocalHotfix()) {
        return fmt::format("V{}_{}_{}_{}", channel->Version, "HotUp", number, edition);
    }
    const std::string code = GetServerCode();
    const bool debug = ScriptFramework::AppConst::DebugMode();
    if (!code.empty()) {
        if (debug) {
            return fmt::format("V{}_{}_DEV_{}", channel->Version, code, edition);
        }
        // Version 1.2.0, branch main, number 345, code pt and ModuleCtl 0 give
        // V1.2.0_main_345_pt_Pro. The debug form above drops the branch and number:
        // V1.2.0_pt_DEV_Pro.
        return fmt::format("V{}_{}_{}_{}_{}", channel->Version, channel->Branch, number, code, edition);
    }
    if (debug) {
        return fmt::format("V{}_DEV_{}", channel->Version, edition);
    }
    return fmt::format("V{}_{}_{}_{}", channel->Version, channel->Branch, number, edition);
}

bool RadavConst::IsSupportASTC() { return engine::SystemInfo::SupportsTextureFormat(engine::TextureFormat::ASTC_6x6); }

// Does not go through Ready(), so a source set before the first use can take part in choosing the
// code that the set-up stores.
void RadavConst::SetSystemLanguageSource(LanguageSource source) {
    State& s = S();
    std::lock_guard lock(s.lock);
    s.language = std::move(source);
}

bool RadavConst::IsLocalHotfix() { return LocalHotfix::isLocalHotfix; }

// Leaves the language source and the stored "ServerCode" preference in place, so the rerun can
// find the earlier code again.
void RadavConst::Reset() {
    State& s = S();
    std::lock_guard lock(s.lock);
    s.phase = Phase::Empty;
    s.texts = Texts{};
}
