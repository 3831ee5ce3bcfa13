/*
 * Keeps small JSON key-value files under the data folder and adds helpers for versions, speeds,
 * URLs, hashes and key codes. The keyed file calls load the whole object with ReadObject, change
 * or query it in memory, and save it whole with WriteObject, which ends in a temporary file and a
 * rename. SaveKeyFile alone skips the loading. No lock is held between load and save, so callers
 * must not change the same file at the same time.
 */
#include "core/CommonUtils.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/Util.h"
#include "engine/Application.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Root and name are joined without a separator, so the root has to end with one.
std::string PathOf(const std::string& fileName) {
    ScriptFramework::Util::CheckFileName(fileName, true);
    return CommonUtils::FileRootPath() + fileName;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(fmt::format("cannot open \"{}\"", path));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a real read error sets bad; an empty file passes and gives an empty text.
    if (in.bad()) {
        throw std::runtime_error(fmt::format("cannot read \"{}\"", path));
    }
    return text.str();
}

void CreateParent(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            throw std::runtime_error(fmt::format("cannot create the folder \"{}\": {}", parent.string(), ec.message()));
        }
    }
}

// Writes through a temporary file beside the target and renames it over the target.
void WriteAll(const std::string& path, const std::string& content) {
    // The temporary file shares the target's folder, so the rename stays on one file system. Until
    // it happens, the old content is untouched.
    CreateParent(path);
    const std::string temp = path + ".tmp";
    {
        // The inner block closes the stream before the rename. The flush comes before the test so
        // that a full disk is noticed while the target is still intact.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error(fmt::format("cannot write \"{}\"", path));
        }
        out << content;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error(fmt::format("cannot write \"{}\"", path));
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw std::runtime_error(fmt::format("cannot replace \"{}\"", path));
    }
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The file's object; an empty object for an empty file. Malformed JSON or another top-level
// value throws.
json ReadObject(const std::string& fileName) {
    // Reading has a side effect: GetFileContent creates a missing file, which then counts as an
    // empty object.
    const std::string text = CommonUtils::GetFileContent(fileName);
    if (IsBlank(text)) {
        return json::object();
    }
    json value;
    try {
        value = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error(fmt::format("\"{}\" holds malformed JSON: {}", fileName, e.what()));
    }
    if (!value.is_object()) {
        throw std::runtime_error(fmt::format("\"{}\" does not hold a JSON object", fileName));
    }
    return value;
}

// Writes compact JSON, so any hand formatting in the file is lost at the first save.
void WriteObject(const std::string& fileName, const json& value) { CommonUtils::SaveFileContent(fileName, value.dump()); }

// A member read as a text: texts as they are, numbers and flags as their JSON text.
std::string AsText(const json& value, const std::string& fileName, const std::string& key) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return value.dump();
    throw std::runtime_error(fmt::format("\"{}\": the member \"{}\" is not a text", fileName, key));
}

// from_chars takes no plus sign, so one is skipped by hand. The value is parsed in 64 bits and
// then held to the 32-bit range: "2147483648" is refused, and so is "3b", because parsing must
// stop exactly at the end.
std::int64_t ParsePart(std::string_view part, std::string_view version) {
    std::int64_t value = 0;
    const char* begin = part.data();
    const char* end = part.data() + part.size();
    if (!part.empty() && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    if (part.empty() || begin == end || result.ec != std::errc() || result.ptr != end || value > 2147483647 ||
        value < -2147483648LL) {
        throw std::invalid_argument(fmt::format("the version \"{}\" has a part that is not a decimal integer: \"{}\"",
                                                version, part));
    }
    return value;
}

// Empty parts are kept and then refused by ParsePart, so "", "1..2" and "1.2." all throw.
std::vector<std::int64_t> VersionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? version.size() : dot;
        parts.push_back(ParsePart(version.substr(start, end - start), version));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::string CommonUtils::FileRootPath() { return ScriptFramework::Util::DataPath(); }

std::string CommonUtils::GetFileContent(const std::string& fileName) {
    const std::string path = PathOf(fileName);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        CreateParent(path);
        // Append mode creates the file without cutting it, should someone else have written it
        // since the existence test.
        std::ofstream create(path, std::ios::binary | std::ios::app);
        if (!create) {
            throw std::runtime_error(fmt::format("cannot create \"{}\"", path));
        }
        return {};
    }
    return ReadAll(path);
}

void CommonUtils::SaveFileContent(const std::string& fileName, const std::string& content) {
    WriteAll(PathOf(fileName), content);
}

// Other members survive; an older value under the key is replaced whatever its type.
void CommonUtils::SaveToFile(const std::string& fileName, const std::string& key, const std::string& val) {
    json object = ReadObject(fileName);
    object[key] = val;
    WriteObject(fileName, object);
}

// The file ends up with this one member and everything else is dropped. Since the old content is
// not read, this works on a malformed file too.
void CommonUtils::SaveKeyFile(const std::string& fileName, const std::string& key, const std::string& val) {
    json object = json::object();
    object[key] = val;
    WriteObject(fileName, object);
}

// The default covers only an absent key. A member that is null, an array or an object throws in
// AsText.
std::string CommonUtils::GetByFile(const std::string& fileName, const std::string& key, const std::string& delVal) {
    const json object = ReadObject(fileName);
    const auto it = object.find(key);
    if (it == object.end()) {
        return delVal;
    }
    return AsText(*it, fileName, key);
}

void CommonUtils::DelByFile(const std::string& fileName, const std::string& key) {
    json object = ReadObject(fileName);
    // Erasing an absent key changes nothing, but the file is still rewritten.
    object.erase(key);
    WriteObject(fileName, object);
}

std::string CommonUtils::GetPlayerInfo(const std::string& fileName, const std::string& id, const std::string& key,
                                       const std::string& delVal) {
    const json object = ReadObject(fileName);
    const auto player = object.find(id);
    // Reading is lenient: an id whose value is not an object gives the default, where
    // SavePlayerInfo throws.
    if (player == object.end() || !player->is_object()) {
        return delVal;
    }
    const auto it = player->find(key);
    if (it == player->end()) {
        return delVal;
    }
    return AsText(*it, fileName, key);
}

void CommonUtils::SavePlayerInfo(const std::string& fileName, const std::string& id, const std::string& key,
                                 const std::string& value) {
    json object = ReadObject(fileName);
    // The index operator inserts null for a new id, so null means a player to create. Any other
    // non-object throws before the save, leaving the file as it was.
    json& player = object[id];
    if (!player.is_object()) {
        if (!player.is_null()) {
            throw std::runtime_error(fmt::format("\"{}\": the member \"{}\" is not an object", fileName, id));
        }
        player = json::object();
    }
    player[key] = value;
    WriteObject(fileName, object);
}

// Compares number by number, with missing parts as 0: "1.10" against "1.9" gives 1, and "1.2"
// against "1.2.0" gives 0. Both texts are parsed in full first, so a malformed part throws even
// when an earlier one would decide.
std::int32_t CommonUtils::CompareVersion(const std::string& versionA, const std::string& versionB) {
    const auto a = VersionParts(versionA);
    const auto b = VersionParts(versionB);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return 0;
}

std::string CommonUtils::TransformNetSpeedStr(double distance, double time) {
    // Written as negated comparisons so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(time > 0.0) || !(distance >= 0.0) || !std::isfinite(distance) || !std::isfinite(time)) {
        throw std::invalid_argument(
            fmt::format("TransformNetSpeedStr needs a distance of 0 or more and a time above 0 (got {}, {})", distance, time));
    }
    // A hair above the exact value, so that 2.3 is not cut to 2.2 by binary rounding.
    constexpr double kSlack = 1e-9;
    // The quotient counts as MB per second. Above 1 it is cut to one decimal, 2.35 giving
    // "2.3MB/s"; 0.5 gives "512KB/s" and 0.0005 gives "524B/s". The bounds are strict, so exactly
    // 1 prints as "1024KB/s".
    const double speed = distance / time;
    if (speed > 1.0) {
        const double cut = std::floor(speed * 10.0 + kSlack) / 10.0;
        return fmt::format("{}MB/s", cut);
    }
    if (speed > 0.001) {
        return fmt::format("{}KB/s", static_cast<std::int64_t>(std::floor(speed * 1024.0 + kSlack)));
    }
    return fmt::format("{}B/s", static_cast<std::int64_t>(std::floor(speed * 1024.0 * 1024.0 + kSlack)));
}

// Form encoding, byte by byte: "a b/é" in UTF-8 becomes "a+b%2F%C3%A9". Slashes, colons and
// percent signs are escaped too, so pass a single component, and only once.
std::string CommonUtils::EscapeURL(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size() * 3);
    for (const char ch : url) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string CommonUtils::CreateMD5Hash(std::string_view input) {
    // ASCII bytes: a UTF-8 sequence of a non-ASCII character becomes one "?".
    std::string ascii;
    ascii.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x80) {
            ascii += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the expected length; a stray byte counts as 1.
        std::size_t length = 1;
        if ((c & 0xE0) == 0xC0) length = 2;
        else if ((c & 0xF0) == 0xE0) length = 3;
        else if ((c & 0xF8) == 0xF0) length = 4;
        // Stops at the first byte that is not a continuation, so a cut-off sequence does not
        // swallow the character after it. Since j starts at 1, the outer loop always advances.
        std::size_t j = 1;
        while (j < length && i + j < input.size() && (static_cast<unsigned char>(input[i + j]) & 0xC0) == 0x80) ++j;
        ascii += '?';
        i += j;
    }
    std::string digest = ScriptFramework::Util::md5(ascii);
    for (char& ch : digest) {
        // The result is upper-case hex whichever case md5 returns; digits are left alone.
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return digest;
}

bool CommonUtils::IsWifiConnect() {
    return engine::Application::internetReachability() == engine::NetworkReachability::ViaLocalAreaNetwork;
}

// Case is ignored and letters give their lower-case code: "A" and "a" are both 97, "7" is 55.
// Longer names must be in the table; anything else, the empty text included, throws.
std::int32_t CommonUtils::GetKeyCodeNum(const std::string& key) {
    std::string name = key;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        return static_cast<std::int32_t>(name[0]);
    }
    static constexpr std::pair<std::string_view, std::int32_t> kNamed[] = {
        {"backspace", 8}, {"tab", 9}, {"return", 13}, {"escape", 27}, {"space", 32}, {"delete", 127}};
    for (const auto& [n, code] : kNamed) {
        if (name == n) return code;
    }
    throw std::invalid_argument(fmt::format("GetKeyCodeNum: \"{}\" is not a key name", key));
}

std::int32_t CommonUtils::GetLangASEngineLanguageCode() {
    // Passes on the enumerator's own number, so renumbering that enumeration changes what callers
    // receive.
    return static_cast<std::int32_t>(engine::Application::systemLanguage());
}

void CommonUtils::ReportException(const std::string&, const std::string&, const std::string&) {}
