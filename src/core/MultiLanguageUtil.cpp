/*
 * Works out which language the player sees and supplies the texts for it, from language lists, key
 * tables and label files. A stored choice comes first; otherwise the device language is checked
 * against the support list and "en"-style defaults step in through DEFAULT_LANGUAGE. Label files
 * are parsed into one data object per language, theme files are merged into that same object, and
 * ChangeGameObjectLanuage looks its texts up by template and object path. Parsed tables, merged
 * themes and the platform language source share one static state that Reset empties, while the
 * asset sources are kept apart from it.
 */
#include "core/MultiLanguageUtil.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/AppData.h"
#include "core/PersistentDataMgr.h"
#include "core/RadavConst.h"
#include "core/Util.h"
#include "core/Utf8.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "uikit/Widgets.h"

namespace {

MultiLanguageUtil::AssetSources& Sources() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialization.
    static MultiLanguageUtil::AssetSources sources;
    return sources;
}

std::optional<std::string> TextAsset(const std::string& asset) {
    const auto& read = Sources().textAsset;
    // An unset reader gives the same answer as a missing asset, so callers handle one case.
    return read ? read(asset) : std::nullopt;
}

engine::GameObject* SourceObject(const std::function<engine::GameObject*()>& source) {
    return source ? source() : nullptr;
}

// labelLanguageDataMap and themeLanguageSignMap belong together: the second lists the themes
// already merged into the data held by the first. Whoever drops a language's data must drop its
// signs too.
struct State {
    std::vector<std::string> supportLanguage;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> csLocalizableMap;
    std::unordered_map<std::string, std::shared_ptr<YarrowhallLabelLanguageData>> labelLanguageDataMap;
    std::unordered_map<std::string, std::vector<std::string>> themeLanguageSignMap;
    MultiLanguageUtil::LanguageSource platformLanguage;
};

State& S() {
    static State state;
    return state;
}

std::string Upper(std::string text) {
    // The cast matters because toupper is undefined for negative values, which bytes above 0x7F
    // have where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would be found at every position without moving start, and the loop
    // would not end.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(from, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out.append(to);
        // Searching resumes behind the match in the source text, so inserted text is not searched
        // again.
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file sets a failure flag on out, not the bad flag on in, so it yields an empty text
    // and not nullopt.
    if (in.bad()) return std::nullopt;
    return out.str();
}

// Builds the member name looked up in the language list: "My App" becomes "myapp". Without channel
// data the key is empty, which makes ParseLanguageList use "common".
std::string AppKey() {
    std::shared_ptr<Halcyra::ChannelData> channel = AppData::ChannelData();
    if (!channel) return {};
    std::string key;
    for (char c : channel->AppName) {
        if (c != ' ') key += c;
    }
    return Lower(key);
}

// Failures end here as a warning and an empty list, so callers cannot tell an unreadable list from
// one that names no language.
std::vector<std::string> ReadListFile(const std::string& path, const std::string& appKey) {
    try {
        std::optional<std::string> text = ReadWholeFile(path);
        if (!text) throw std::runtime_error(fmt::format("Could not find file \"{}\"", path));
        return MultiLanguageUtil::ParseLanguageList(*text, appKey);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(fmt::format("MultiLanguageUtil: the language list \"{}\" cannot be read: {}", path, e.what()));
        return {};
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

using Corlanix::AppendUtf8;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ReadHex(std::string_view text, std::size_t& i, int digits, unsigned& value) {
    // The length is checked before any digit is read. A bad digit, however, leaves i moved past
    // it, so a caller that may want to go back has to pass a copy.
    if (i + static_cast<std::size_t>(digits) > text.size()) return false;
    value = 0;
    for (int k = 0; k < digits; ++k) {
        int h = HexValue(text[i++]);
        if (h < 0) return false;
        value = value * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// Resolves the escapes of a regular expression's text: \a \b \t \n \v \f \r \e, octal \0-\7
// (up to three digits), \xHH, \uHHHH (surrogate pairs joined), \cX, and a backslash before any
// other non-word character gives that character. False for an unknown escape of a letter or
// digit, a truncated escape or a trailing backslash.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= text.size()) return false;
        char e = text[i++];
        if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // Takes at most two more digits after the first: \101 gives 1, then 8, then 65, which
            // is 'A'. Three digits can reach 511, hence the mask to one byte below.
            for (int k = 0; k < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k) {
                v = v * 8 + static_cast<unsigned>(text[i++] - '0');
            }
            AppendUtf8(out, v & 0xFF);
            continue;
        }
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'v': out += '\v'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'e': out += '\x1B'; break;
            case 'x': {
                unsigned v = 0;
                if (!ReadHex(text, i, 2, v)) return false;
                AppendUtf8(out, v);
                break;
            }
            case 'u': {
                unsigned v = 0;
                if (!ReadHex(text, i, 4, v)) return false;
                if (v >= 0xD800 && v <= 0xDBFF && i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u') {
                    std::size_t j = i + 2;
                    unsigned low = 0;
                    if (ReadHex(text, j, 4, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                        // i moves only once the pair is complete. Otherwise the second escape is
                        // left in place and the main loop reads it on its own.
                        i = j;
                    }
                }
                if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;  // a lone surrogate
                AppendUtf8(out, v);
                break;
            }
            case 'c': {
                if (i >= text.size()) return false;
                char x = text[i++];
                if (x >= 'a' && x <= 'z') x = static_cast<char>(x - ('a' - 'A'));
                // Letters map to their distance from '@', so \cA and \ca both give 1 and \c[ gives
                // 27. Results outside 0 to 31 are refused.
                int v = x - '@';
                if (v < 0 || v >= ' ') return false;
                out += static_cast<char>(v);
                break;
            }
            default:
                // The digits 8 and 9 end up here and fail, as octal escapes start with 0 to 7. A
                // backslash before a quote or another backslash yields that character.
                if (std::isalnum(static_cast<unsigned char>(e)) || e == '_') return false;
                out += e;
        }
    }
    return true;
}

std::string WithoutExtension(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "ui.v2/Panel" stays whole, while
    // "ui/Panel.prefab" becomes "ui/Panel".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string LastSegment(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unescape has already turned a single-escaped \n into a line feed. This handles what is left of a
// doubly escaped one: \\n in the file arrives here as a backslash and an n.
std::string LabelText(const std::string& mapped) { return ReplaceAll(mapped, "\\n", "\n"); }

// Sets the labels of go and its children (inactive ones too) whose object path, its first
// segment replaced by the template's file name, the map holds. The object paths are those of
// UITools::GetGameObjectPath (names up to, not including, the UI root, the UI camera or the
// top), with the two looked up once for the whole instance.
void ApplyLabels(engine::GameObject& go, const YarrowhallLabelLanguageData::LabelMap& labels, const std::string& fileName) {
    engine::GameObject* uiRoot = SourceObject(Sources().uiRoot);
    engine::GameObject* camera = SourceObject(Sources().guiCamera);
    auto pathOf = [&](engine::GameObject* obj) {
        std::string objectPath = obj->name();
        // The walk goes on above go itself, so the first segment is go's own name only if go has
        // no parent or sits directly below the UI root or the camera.
        for (engine::GameObject* o = obj; o->parent() != nullptr; o = o->parent()) {
            engine::GameObject* p = o->parent();
            if (p == uiRoot || p == camera) break;
            objectPath.insert(0, p->name() + "/");
        }
        return objectPath;
    };
    for (const auto& label : go.GetComponentsInChildren<uikit::UILabel>(true)) {
        std::string objectPath = pathOf(label->gameObject());
        const std::string first = objectPath.substr(0, objectPath.find('/'));
        // Brings the path into the form of the label file's keys: with fileName "Shop", an object
        // at "Shop2/Title" is looked up as "Shop/Title".
        objectPath = ReplaceAll(std::move(objectPath), first, fileName);
        auto text = labels.find(objectPath);
        if (text != labels.end()) label->set_text(LabelText(text->second));
    }
}

}  // namespace

// ---------------------------------------------------------------- label data

YarrowhallLabelLanguageData::YarrowhallLabelLanguageData(std::string lang, const std::vector<std::string_view>& lines)
    : language(std::move(lang)) {
    InterpretText(lines);
}

// Adds to what is already there and lets later entries overwrite earlier ones, which is how a
// theme file read afterwards replaces texts of the base file. Keys and values are copied, so the
// views in lines need to live only during the call.
void YarrowhallLabelLanguageData::InterpretText(const std::vector<std::string_view>& lines) {
    std::string key;
    std::string value;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::string_view line = lines[i];
        if (line.substr(0, kSectionHeader.size()) != kSectionHeader) {
            ++i;
            continue;
        }
        // Leaves the template path without its extension, the form that ChangeGameObjectLanuage
        // builds with WithoutExtension.
        std::string templateKey = ReplaceAll(ReplaceAll(std::string(line), kSectionHeader, ""), ".prefab", "");
        // The section is created even if no entry follows, so finding a template does not mean
        // that it has labels.
        LabelMap& labels = allLabelData[templateKey];
        ++i;
        // The section ends at an empty line or one without " = ". That line is not consumed, so a
        // header following directly is still seen by the outer loop. An entry that MatchEntry
        // rejects is skipped without ending the section.
        while (i < lines.size() && !lines[i].empty() && lines[i].find(" = ") != std::string_view::npos) {
            if (MatchEntry(lines[i], key, value)) labels[key] = value;
            ++i;
        }
    }
}

// The returned views point into text, which must outlive them.
std::vector<std::string_view> YarrowhallLabelLanguageData::SplitLines(std::string_view text) {
    auto split = [text](std::string_view sep) {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t at = text.find(sep, start);
            if (at == std::string_view::npos) {
                parts.push_back(text.substr(start));
                break;
            }
            parts.push_back(text.substr(start, at - start));
            start = at + sep.size();
        }
        return parts;
    };
    std::vector<std::string_view> crlf = split("\r\n");
    // One "\r\n" anywhere decides for the whole text. A lone line feed then stays inside its line,
    // which MatchEntry has to deal with.
    if (crlf.size() > 1) return crlf;
    return split("\n");
}

bool YarrowhallLabelLanguageData::MatchEntry(std::string_view line, std::string& key, std::string& value) {
    // A '.' of the pattern does not cross a line feed: look only at the last line-feed-free run.
    if (std::size_t lf = line.find_last_of('\n'); lf != std::string_view::npos) line = line.substr(lf + 1);
    std::size_t lastQuote = line.find_last_of('"');
    // Blank, '=', blank and the opening quote take four characters before the closing quote, so a
    // smaller index cannot match and would wrap the unsigned start of the loop.
    if (lastQuote == std::string_view::npos || lastQuote < 4) return false;
    // The greedy key: the last blank '=' blank '"' whose quote is followed by the closing one.
    for (std::size_t i = lastQuote - 4 + 1; i-- > 0;) {
        if (IsBlank(line[i]) && line[i + 1] == '=' && IsBlank(line[i + 2]) && line[i + 3] == '"') {
            std::string_view raw = line.substr(i + 4, lastQuote - (i + 4));
            // A bad escape rejects the whole line. value may then be partly filled, so it must be
            // used only after a true result.
            if (!Unescape(raw, value)) return false;
            key.assign(line.substr(0, i));
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- texts and lists

std::vector<std::string> MultiLanguageUtil::SplitTextLines(std::string_view text) {
    // A byte order mark left in place would become part of the first line and so of its key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // Skips the second half of a "\r\n", which would otherwise add an empty line.
            // "a\r\n\nb\n" gives "a", "" and "b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::unordered_map<std::string, std::string> MultiLanguageUtil::ParseCSLocalizable(const std::vector<std::string>& lines) {
    std::unordered_map<std::string, std::string> table;
    for (const std::string& line : lines) {
        // The first " = " separates, so a value may contain another one but a key may not.
        std::size_t at = line.find(" = ");
        if (at == std::string::npos) continue;
        std::size_t start = at + 3;
        if (line.size() - start < 2) continue;
        // Drops the first and last character of the value, whatever they are, and resolves no
        // escapes. For ok = "Yes", at is 2, start is 5 and the size 10, so 3 characters from
        // position 6 remain. A repeated key keeps its last value.
        table[line.substr(0, at)] = line.substr(start + 1, line.size() - start - 2);
    }
    return table;
}

std::vector<std::string> MultiLanguageUtil::ParseLanguageList(std::string_view text, const std::string& appKey) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    if (!doc.is_object()) throw std::runtime_error("the language list is not a JSON object");
    auto member = doc.end();
    // An empty key goes straight to "common", without looking for a member that has an empty name.
    if (!appKey.empty()) member = doc.find(appKey);
    if (member == doc.end()) {
        member = doc.find("common");
        if (member == doc.end()) throw std::runtime_error("the language list has no member \"common\"");
    }
    // A null member means no languages; it does not fall back to "common".
    if (member->is_null()) return {};
    if (!member->is_string()) throw std::runtime_error(fmt::format("the member \"{}\" is not a text", member.key()));
    const std::string& value = member->get_ref<const std::string&>();
    std::vector<std::string> codes;
    // Without this exit the loop below would return one empty code for an empty text.
    if (value.empty()) return codes;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            codes.push_back(value.substr(start));
            break;
        }
        // Codes are taken as written, blanks included: "en, de" gives "en" and " de", and the
        // second does not equal a device code "de".
        codes.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return codes;
}

std::string MultiLanguageUtil::GetSystemLanguageShort() {
    // Without the platform bridge's call, the engine's device language (from the locale of the
    // process where no device names one), so the choice works off the device too.
    std::string code = S().platformLanguage ? S().platformLanguage()
                                            : std::string(engine::ToIsoCode(engine::Application::systemLanguage()));
    // The result is compared literally with the support list, so two codes are translated first:
    // "fil" and "in", the older ISO 639 code for Indonesian. Other codes pass unchanged.
    if (code == "fil") return "ph";
    if (code == "in") return "id";
    return code;
}

std::string MultiLanguageUtil::FindLanguageShort() { return GetSystemLanguageShort(); }

std::string MultiLanguageUtil::GetPlayerLanguageShort() {
    // A stored choice is returned without checking it against the support list, and the list is
    // not read in that case, so supportLanguage() keeps what it held.
    if (PersistentDataMgr::HasKey(SELECT_LANGUAGE_KEY)) return PersistentDataMgr::GetString(SELECT_LANGUAGE_KEY);
    S().supportLanguage = GetSupportLanguage();
    const std::string device = GetSystemLanguageShort();
    const auto& list = S().supportLanguage;
    // The comparison is exact, including case. With the list "en,de" a device set to "fr" gets the
    // default.
    std::string choice = std::find(list.begin(), list.end(), device) != list.end() ? device : std::string(DEFAULT_LANGUAGE);
    // Without a list (not copied yet, or unreadable) the choice is provisional.
    if (!list.empty()) PersistentDataMgr::SetString(SELECT_LANGUAGE_KEY, choice);
    return choice;
}

std::vector<std::string> MultiLanguageUtil::GetSupportLanguage() {
    const std::string appKey = AppKey();
    return ReadListFile(ScriptFramework::Util::LanguageDirectory() + RadavConst::SupportLanguageFileName(), appKey);
}

std::vector<std::string> MultiLanguageUtil::GetCommonLanguage() {
    // The empty app key selects the "common" member of the list shipped in the streaming assets,
    // independent of the channel's app name.
    return ReadListFile(engine::Application::streamingAssetsPath() + "/" + kBuiltInLanguageFolder + "/" +
                            RadavConst::SupportLanguageFileName(),
                        std::string());
}

std::string MultiLanguageUtil::GetCSLocalizableText(const std::string& language, const std::string& key, bool usedCoin) {
    auto& cache = S().csLocalizableMap;
    auto it = cache.find(language);
    // usedCoin decides about the cache: true accepts a table read earlier, false reads the file
    // again.
    if (!usedCoin || it == cache.end()) {
        // The old table has to go first, since emplace would leave an existing entry untouched. If
        // the file then cannot be read, nothing is cached and the next call tries again.
        if (it != cache.end()) cache.erase(it);
        const std::string path = ScriptFramework::Util::LanguageDirectory() + "CSLocalizable_" + Upper(language) + ".txt";
        std::optional<std::string> text = ReadWholeFile(path);
        if (!text) return {};
        it = cache.emplace(language, ParseCSLocalizable(SplitTextLines(*text))).first;
    }
    auto found = it->second.find(key);
    // An unknown key gives an empty text, just as a missing file does.
    return found == it->second.end() ? std::string() : found->second;
}

// ---------------------------------------------------------------- labels

std::shared_ptr<YarrowhallLabelLanguageData> MultiLanguageUtil::ReadLanguageLabelInfo(const std::string& language, bool usedCoin) {
    auto& cache = S().labelLanguageDataMap;
    if (usedCoin) {
        if (auto it = cache.find(language); it != cache.end()) return it->second;
    }
    cache.erase(language);
    // Fresh data holds the base labels alone. If the signs stayed, ReadLanguageLabelInfo_Theme
    // would take its themes for merged and skip them.
    S().themeLanguageSignMap.erase(language);
    const std::string asset = ReplaceAll(kLabelFilePattern, "{0}", Upper(language));
    std::optional<std::string> text = TextAsset(asset);
    std::vector<std::string_view> lines;
    if (text) lines = YarrowhallLabelLanguageData::SplitLines(*text);
    // A missing asset still produces a data object, which is cached: later calls with usedCoin
    // true get it without asking for the asset again. A reread creates a new object, so a holder
    // of the earlier pointer keeps the earlier labels.
    auto data = std::make_shared<YarrowhallLabelLanguageData>(language, lines);
    cache[language] = data;
    return data;
}

void MultiLanguageUtil::ReadLanguageLabelInfo_Theme(const std::string& language, const std::string& themeid) {
    auto& themes = S().themeLanguageSignMap[language];
    if (std::find(themes.begin(), themes.end(), themeid) != themes.end()) return;
    std::shared_ptr<YarrowhallLabelLanguageData> data = ReadLanguageLabelInfo(language, true);
    const std::string asset = ReplaceAll(ReplaceAll(kThemeLabelFilePattern, "{0}", themeid), "{1}", Upper(language));
    std::optional<std::string> text = TextAsset(asset);
    // Leaves without recording the theme, so a later call tries the asset again.
    if (!text || text->empty()) return;
    // data is the cached object itself, so the theme's texts apply to every later lookup in this
    // language until it is read anew.
    data->InterpretText(YarrowhallLabelLanguageData::SplitLines(*text));
    // Looked up again and not taken from themes, because ReadLanguageLabelInfo erases this map
    // entry when it has to load the language, which leaves that reference dangling.
    S().themeLanguageSignMap[language].push_back(themeid);
}

std::map<std::string, std::string> MultiLanguageUtil::FindLableInfoByPath(const std::string& path, const std::string& language) {
    std::shared_ptr<YarrowhallLabelLanguageData> data = ReadLanguageLabelInfo(language, true);
    auto it = data->allLabelData.find(path);
    if (it == data->allLabelData.end()) return {};
    // The copy is sorted by object path and independent of the cache. Its texts are as parsed,
    // without the line feed replacement of LabelText.
    return {it->second.begin(), it->second.end()};
}

engine::GameObject* MultiLanguageUtil::ChangeGameObjectLanuage(const std::string& path, engine::GameObject* go,
                                                               const std::string& language) {
    if (go == nullptr || !engine::Object::IsAlive(go)) return go;
    const auto& realPath = Sources().realAssetPath;
    // Without a realAssetPath source the given path is used as it is. The full path selects the
    // section, and its last segment replaces the first segment of the object paths.
    const std::string templateKey = WithoutExtension(realPath ? realPath(path) : path);
    const std::string fileName = LastSegment(templateKey);
    std::shared_ptr<YarrowhallLabelLanguageData> data = ReadLanguageLabelInfo(language, true);
    auto found = data->allLabelData.find(templateKey);
    if (found != data->allLabelData.end() && !found->second.empty()) ApplyLabels(*go, found->second, fileName);
    // Sprites with a picture per language show the chosen language's, inactive ones too.
    InstallSpriteLanguageServices();
    // Runs even if the template has no labels in this language, since pictures do not depend on
    // the label file.
    for (const auto& sprite : go->GetComponentsInChildren<uikit::UISprite>(true)) {
        if (sprite->isMulitLanguage()) sprite->InitLanguageList();
    }
    return go;
}

void MultiLanguageUtil::InstallSpriteLanguageServices() {
    // The second service reads the stored language at each call, so a later change is seen without
    // installing again. It falls back to the default and stores nothing, unlike
    // GetPlayerLanguageShort.
    uikit::UISprite::SetLanguageServices(
        {&MultiLanguageUtil::GetCommonLanguage,
         [] { return PersistentDataMgr::GetString(SELECT_LANGUAGE_KEY, DEFAULT_LANGUAGE); }});
}

namespace {
// Sprites read the language services from the first frame on.
const bool kSpriteServices = (MultiLanguageUtil::InstallSpriteLanguageServices(), true);
}  // namespace

// Filled by GetPlayerLanguageShort when no choice is stored, so it is empty before that. The
// reference is to the shared state and shows later changes.
const std::vector<std::string>& MultiLanguageUtil::supportLanguage() { return S().supportLanguage; }

std::vector<std::string> MultiLanguageUtil::themeLanguageSign(const std::string& language) {
    // Uses find so that asking about an unknown language does not create an entry for it.
    auto it = S().themeLanguageSignMap.find(language);
    return it == S().themeLanguageSignMap.end() ? std::vector<std::string>() : it->second;
}

// An empty source brings back the engine's device language.
void MultiLanguageUtil::SetPlatformLanguageSource(LanguageSource source) { S().platformLanguage = std::move(source); }

void MultiLanguageUtil::SetAssetSources(AssetSources sources) { Sources() = std::move(sources); }

// Also drops the platform language source, which has to be set again afterwards. The asset sources
// and the stored choice remain.
void MultiLanguageUtil::Reset() { S() = State(); }
