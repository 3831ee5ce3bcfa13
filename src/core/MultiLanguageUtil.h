#pragma once
// Localisation: the player's language (chosen once from the device language and kept in the
// preference "SelectLanguage"), the app's language list, the localised client texts of a
// language by key, and the labels of UI templates rewritten from the label files in the content
// bundles. Main thread only.
//
// Files:
// - The language list "SupportLanguage.txt" in Util::LanguageDirectory() (copied there at
//   start-up from the streaming-assets folder "CSLanguage/"): one JSON object whose members,
//   an app key (the channel record's AppName without blanks, lower case) or "common", hold
//   comma-separated language codes.
// - Client texts "CSLocalizable_<CODE>.txt" beside it: one `key = "value"` per line; the key is
//   the text before the first " = ", the value what follows without its first and last
//   character. A line without " = " or with a value of fewer than two characters is skipped; a
//   key given twice keeps the later line's value.
// - Label files, text assets "Assets/Arts/Config/Runtime/Language/PrefabLabelIn_<CODE>.txt"
//   and per slot theme "Assets/Slots/Themes/<theme>/Language/PrefabLabelIn_<CODE>.txt":
//   sections headed "-------- Prefab:<template path>.prefab", each followed by entries
//   `<object path> = "<text>"` up to the first empty line or line without " = ". A template
//   given twice, or an object path given twice, merges: the later entry wins.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {
class GameObject;
}

// The labels of one language: template key (asset path without extension) -> object path ->
// text.
class YarrowhallLabelLanguageData {
public:
    using LabelMap = std::unordered_map<std::string, std::string>;

    // The entry pattern of a section line.
    static constexpr const char* keyValPattern = R"re((?<key>.*)\s{1}=\s{1}"(?<val>.*)")re";
    static constexpr std::string_view kSectionHeader = "-------- Prefab:";

    YarrowhallLabelLanguageData(std::string language, const std::vector<std::string_view>& lines);

    // Adds the sections of further lines (a theme's) to the same map.
    void InterpretText(const std::vector<std::string_view>& lines);

    // The lines of a label file: cut at "\r\n" when that gives more than one piece, else at "\n".
    static std::vector<std::string_view> SplitLines(std::string_view text);
    // One entry line: the key before the last blank-equals-blank-quote that has a quote after it,
    // the value up to the line's last quote with regular-expression escapes resolved. False for
    // a line that does not match (or holds a malformed escape).
    static bool MatchEntry(std::string_view line, std::string& key, std::string& value);

    std::string language;
    std::unordered_map<std::string, LabelMap> allLabelData;
};

class MultiLanguageUtil {
public:
    MultiLanguageUtil() = delete;

    static constexpr const char* DEFAULT_LANGUAGE = "en";
    static constexpr const char* SELECT_LANGUAGE_KEY = "SelectLanguage";
    static constexpr const char* kLabelFilePattern = "Assets/Arts/Config/Runtime/Language/PrefabLabelIn_{0}.txt";
    static constexpr const char* kThemeLabelFilePattern = "Assets/Slots/Themes/{0}/Language/PrefabLabelIn_{1}.txt";
    static constexpr const char* kBuiltInLanguageFolder = "CSLanguage";

    // The device's language code with "fil" given as "ph" and "in" as "id".
    static std::string GetSystemLanguageShort();
    static std::string FindLanguageShort();
    // The player's language: the stored "SelectLanguage"; otherwise the device language when
    // the app's language list holds it exactly, else "en", stored for later runs. A choice made
    // while the list is empty (missing or unreadable) is not stored, so it is made again.
    static std::string GetPlayerLanguageShort();
    // The app's language list from the copied list file; empty (with a warning) on any failure.
    static std::vector<std::string> GetSupportLanguage();
    // The "common" list of the built-in list file in the streaming-assets folder.
    static std::vector<std::string> GetCommonLanguage();

    // The client text of key in language, "" when absent. usedCoin true uses the cached table,
    // false reloads it first. A missing file gives "" and caches nothing, so a later call reads
    // the file once it exists.
    static std::string GetCSLocalizableText(const std::string& language, const std::string& key, bool usedCoin);

    // The label data of a language, cached with usedCoin true, rebuilt (theme list dropped) with
    // false; without a label asset it has no sections.
    static std::shared_ptr<YarrowhallLabelLanguageData> ReadLanguageLabelInfo(const std::string& language, bool usedCoin);
    // Merges a theme's labels into the language's label data once per theme; a theme with no
    // (or an empty) label asset is not recorded and is tried again next time.
    static void ReadLanguageLabelInfo_Theme(const std::string& language, const std::string& themeid);
    // Object path -> text of the template key in the language's cached label data (empty map
    // when none).
    static std::map<std::string, std::string> FindLableInfoByPath(const std::string& path, const std::string& language);
    // Applies the labels of the template at path to its instance go and returns go. The object
    // paths match while go is the top of its hierarchy or sits directly under the UI root or
    // the UI camera; elsewhere the labels keep the template's texts. Then every sprite with a
    // picture per language under go, inactive ones included, shows the chosen language's
    // (UISprite::InitLanguageList).
    static engine::GameObject* ChangeGameObjectLanuage(const std::string& path, engine::GameObject* go,
                                                      const std::string& language);

    // Gives the toolkit's sprites the common language list (GetCommonLanguage) and the chosen
    // language (the preference "SelectLanguage", "en" when none is stored) for their pictures
    // per language.
    static void InstallSpriteLanguageServices();

    // The language list last read by the player-language choice.
    static const std::vector<std::string>& supportLanguage();
    // The theme ids merged into a language's label data.
    static std::vector<std::string> themeLanguageSign(const std::string& language);

    // The platform layer's language code. Until the platform bridge installs its call
    // (SDKUtils.GetSystemLanguage), and again after Reset, it is the engine's device language
    // (engine::Application::systemLanguage as its ISO code, "" when unknown).
    using LanguageSource = std::function<std::string()>;
    static void SetPlatformLanguageSource(LanguageSource source);

    // Where the label data and the templates come from, above the foundation: the text of a
    // packed asset (nullopt when the loaded version manifests do not list it), the template path
    // a resource path resolves to, and the UI root and UI camera at which a label's object path
    // stops. The root installs them at start-up; Reset keeps them. Without them no label asset
    // is found, a path resolves to itself and object paths run to the top.
    struct AssetSources {
        std::function<std::optional<std::string>(const std::string& asset)> textAsset;
        std::function<std::string(const std::string& path)> realAssetPath;
        std::function<engine::GameObject*()> uiRoot;
        std::function<engine::GameObject*()> guiCamera;
    };
    static void SetAssetSources(AssetSources sources);

    // Parsing of one client-text file's lines into a table (see the file comment).
    static std::unordered_map<std::string, std::string> ParseCSLocalizable(const std::vector<std::string>& lines);
    // The lines of a client-text file: cut at "\r\n", "\n" or "\r", a leading byte-order mark
    // dropped.
    static std::vector<std::string> SplitTextLines(std::string_view text);
    // The language codes of one list-file text for an app key ("" for none); throws
    // std::runtime_error with the cause when the text is not such an object or lacks the
    // member asked for.
    static std::vector<std::string> ParseLanguageList(std::string_view text, const std::string& appKey);

    // Forgets every cache and the platform source, so the engine's device language applies
    // again (for a fresh start in tests).
    static void Reset();
};
