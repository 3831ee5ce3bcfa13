/*
 * Turns JSON text from scripts and Java into small typed values. Every reader parses through
 * Parse, which replaces the library's syntax error with one that gives only a position, and then
 * checks that the top level is an object. The two map readers keep null apart from an empty text,
 * while the share and contact readers go through Member, where a missing key, null and "" all
 * become "".
 */
#include "sdk/SdkTexts.h"

#include <stdexcept>

namespace SdkTexts {

namespace {
// The parse error's own text quotes the bytes last read ("last read: ..."), which may be a
// contact's name or number: the failure names only what was read and where it broke.
template <class Json>
Json Parse(std::string_view text, const char* what) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(std::string(what) + " is not JSON (it breaks at byte " + std::to_string(e.byte) + " of " +
                                 std::to_string(text.size()) + ")");
    }
}
}  // namespace

std::string TextForm(const nlohmann::json& value) {
    // Handled before dump(), which would put quotes around the string: "abc" stays abc, while 12
    // becomes 12 and true becomes true.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

std::optional<FlatMap> ReadFlatTextMap(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto doc = Parse<nlohmann::json>(text, "the text map");
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
    FlatMap out;
    // For {"b":1,"a":null} the result is a = nullopt, b = "1", sorted by key because FlatMap is a
    // std::map.
    for (const auto& [key, value] : doc.items()) {
        if (value.is_object() || value.is_array()) throw std::runtime_error("the entry \"" + key + "\" is not a text");
        if (value.is_null()) out.emplace(key, std::nullopt);
        else out.emplace(key, TextForm(value));
    }
    return out;
}

OrderedTextMap ReadOrderedTextMap(std::string_view text) {
    // An empty text has no special case here, so it fails as a parse error, unlike in
    // ReadFlatTextMap.
    const auto doc = Parse<nlohmann::ordered_json>(text, "the text map");
    if (!doc.is_object()) throw std::runtime_error("not a JSON object of texts");
    OrderedTextMap out;
    out.reserve(doc.size());
    for (const auto& [key, value] : doc.items()) {
        if (value.is_object() || value.is_array()) throw std::runtime_error("the entry \"" + key + "\" is not a text");
        if (value.is_null()) {
            out.emplace_back(key, std::nullopt);
        } else {
            // TextForm takes nlohmann::json, a different type from ordered_json, so the same rule
            // is written out here.
            out.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
        }
    }
    return out;
}

namespace {
std::string Member(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    return it == doc.end() ? std::string() : TextForm(*it);
}
}  // namespace

std::optional<ShareRequest> ReadShareRequest(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto doc = Parse<nlohmann::json>(text, "the share request");
    if (!doc.is_object()) return std::nullopt;
    ShareRequest r;
    r.packageName = Member(doc, "packageName");
    r.imagePath = Member(doc, "imagePath");
    // A missing, null or empty imagePath falls back: {"imagePath":"","imageUrl":"a.png"} gives
    // "a.png".
    if (r.imagePath.empty()) r.imagePath = Member(doc, "imageUrl");
    r.content = Member(doc, "content");
    return r;
}

Contact ReadContact(std::string_view text) {
    const auto doc = Parse<nlohmann::json>(text, "the contact answer");
    if (!doc.is_object()) throw std::runtime_error("the contact answer is not a JSON object");
    // The values are matched to Contact's fields by position, so this order must follow the
    // struct. A numeric number such as 12345 becomes "12345".
    return Contact{Member(doc, "name"), Member(doc, "number"), Member(doc, "email")};
}

}  // namespace SdkTexts
