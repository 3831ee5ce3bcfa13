#pragma once
// Readers of the texts the platform bridges take from the scripts and the Java side. Each takes
// outside input, never crashes on it, and fails with std::runtime_error where the bridge must
// refuse it. A failure's text never quotes the input (a text that is not JSON is told by the
// byte where it breaks), so it may be logged: contacts and shares carry personal data.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace SdkTexts {

// A JSON value's text form: a string as it is, null as "", anything else as compact JSON.
std::string TextForm(const nlohmann::json& value);

// A JSON text read as a flat map of texts (numbers and flags as their JSON text, null as
// nullopt). An empty text is no map (nullopt). Text that is not a JSON object, or an entry that
// is an object or an array, throws.
using FlatMap = std::map<std::string, std::optional<std::string>, std::less<>>;
std::optional<FlatMap> ReadFlatTextMap(std::string_view text);

// A JSON object of texts in the object's own order (numbers and flags as their JSON text, null
// as nullopt; a repeated key keeps its last value, at its first place). Text that is not a JSON
// object, or an entry that is an object or an array, throws.
using OrderedTextMap = std::vector<std::pair<std::string, std::optional<std::string>>>;
OrderedTextMap ReadOrderedTextMap(std::string_view text);

// The keys of a share request ("" for a missing key or an empty value).
struct ShareRequest {
    std::string packageName;
    std::string imagePath;  // "imagePath", or "imageUrl" when that is empty
    std::string content;
};
// nullopt for an empty text or a JSON value that is not an object; a text that is not JSON throws.
std::optional<ShareRequest> ReadShareRequest(std::string_view text);

// A picked contact: "name", "number", "email" in their text forms, "" when missing. A text that
// is not a JSON object throws.
struct Contact {
    std::string name;
    std::string number;
    std::string email;
};
Contact ReadContact(std::string_view text);

}  // namespace SdkTexts
