/*
 * Reads typed members out of JSON objects and reports mismatches as JsonFormatError. Each Read
 * overload looks the member up, checks its type and only then assigns, so an absent member leaves
 * the caller's value alone. Integers pass through shared range checks, so a value that does not
 * fit is refused, not cut down.
 */
#include "hotupdate/morvane/Json.h"

#include <limits>

namespace morvane::json {

const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // An explicit null counts as absent. The returned pointer leads into `object` and is valid
    // only while that object lives unchanged.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {
[[noreturn]] void Wrong(const char* key, const char* expected) {
    throw JsonFormatError(std::string("member \"") + key + "\" must be " + expected);
}

std::int64_t Integer(const nlohmann::json& value, const char* key) {
    // The library stores parsed non-negative integers as unsigned, so they are tested first.
    // Anything above 9223372036854775807 is refused, because the cast would turn it negative. A
    // number such as 1.0 is neither kind of integer and ends in the last error.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Wrong(key, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    Wrong(key, "an integer");
}

std::int32_t Int32(const nlohmann::json& value, const char* key) {
    auto v = Integer(value, key);
    // For example, 2147483647 passes and 2147483648 is refused.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) Wrong(key, "a 32-bit integer");
    return static_cast<std::int32_t>(v);
}
}  // namespace

void Read(const nlohmann::json& object, const char* key, std::string& out) {
    if (auto* v = Member(object, key)) {
        if (!v->is_string()) Wrong(key, "a string");
        out = v->get<std::string>();
    }
}

void Read(const nlohmann::json& object, const char* key, bool& out) {
    if (auto* v = Member(object, key)) {
        if (!v->is_boolean()) Wrong(key, "true or false");
        out = v->get<bool>();
    }
}

void Read(const nlohmann::json& object, const char* key, std::int64_t& out) {
    if (auto* v = Member(object, key)) out = Integer(*v, key);
}

void Read(const nlohmann::json& object, const char* key, std::uint64_t& out) {
    if (auto* v = Member(object, key)) {
        // A value set from code may be stored as signed even when it is not negative, so both
        // forms are accepted; -1 is refused.
        if (v->is_number_unsigned()) out = v->get<std::uint64_t>();
        else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v->get<std::int64_t>());
        else Wrong(key, "an unsigned integer");
    }
}

void Read(const nlohmann::json& object, const char* key, std::int32_t& out) {
    if (auto* v = Member(object, key)) out = Int32(*v, key);
}

void Read(const nlohmann::json& object, const char* key, std::vector<std::int32_t>& out) {
    if (auto* v = Member(object, key)) {
        if (!v->is_array()) Wrong(key, "an array of integers");
        // The default list is replaced, not extended, and only once the member is known to be an
        // array. A bad element throws after the earlier ones were added.
        out.clear();
        for (auto& e : *v) out.push_back(Int32(e, key));
    }
}

void Read(const nlohmann::json& object, const char* key, std::vector<std::string>& out) {
    if (auto* v = Member(object, key)) {
        if (!v->is_array()) Wrong(key, "an array of strings");
        out.clear();
        for (auto& e : *v) {
            if (!e.is_string()) Wrong(key, "an array of strings");
            out.push_back(e.get<std::string>());
        }
    }
}

std::vector<const nlohmann::json*> Objects(const nlohmann::json& object, const char* key) {
    std::vector<const nlohmann::json*> out;
    if (auto* v = Member(object, key)) {
        if (!v->is_array()) Wrong(key, "an array of objects");
        for (auto& e : *v) {
            if (!e.is_object()) Wrong(key, "an array of objects");
            // Points into `object`, so the result must not outlive it.
            out.push_back(&e);
        }
    }
    return out;
}

nlohmann::json ParseObject(const std::string& text) {
    nlohmann::json value;
    try {
        // Parse errors are turned into JsonFormatError, so callers have one type to catch.
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw JsonFormatError(std::string("not valid JSON: ") + e.what());
    }
    // Valid JSON such as "[1]" or "5" is still refused.
    if (!value.is_object()) throw JsonFormatError("not a JSON object");
    return value;
}

}  // namespace morvane::json
