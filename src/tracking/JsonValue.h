#pragma once
// The values that the tracking SDK's JSON reader produces and its writer takes: null, bool,
// 32- and 64-bit integers, double, single, text (UTF-8), arrays, and objects that keep their
// members in insertion order (a repeated key replaces the earlier value in its place).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace Wexo_SDK {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;

    JsonObject();
    JsonObject(const JsonObject& other);
    JsonObject(JsonObject&& other) noexcept;
    JsonObject& operator=(const JsonObject& other);
    JsonObject& operator=(JsonObject&& other) noexcept;
    ~JsonObject();

    // Sets a member: a new key is appended, a known one keeps its place.
    void Set(std::string key, JsonValue value);
    // The member's value, or nullptr.
    const JsonValue* Find(std::string_view key) const;
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }

    using const_iterator = std::vector<Member>::const_iterator;
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    bool operator==(const JsonObject& other) const;

private:
    std::ptrdiff_t IndexOf(std::string_view key) const;

    std::vector<Member> members_;
    // Built once an object grows past a few members, so big objects stay linear to read.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

class JsonValue {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::int32_t, std::int64_t, double, float, std::string, JsonArray, JsonObject>;

    JsonValue() : v_(nullptr) {}
    JsonValue(std::nullptr_t) : v_(nullptr) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(std::int32_t i) : v_(i) {}
    JsonValue(std::int64_t i) : v_(i) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(float f) : v_(f) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(JsonArray a) : v_(std::move(a)) {}
    JsonValue(JsonObject o) : v_(std::move(o)) {}

    const Storage& storage() const { return v_; }
    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(&v_); }
    template <class T>
    T* get_if() { return std::get_if<T>(&v_); }
    bool isNull() const { return is<std::nullptr_t>(); }
    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

inline JsonObject::JsonObject() = default;
inline JsonObject::JsonObject(JsonObject&& other) noexcept = default;
inline JsonObject& JsonObject::operator=(JsonObject&& other) noexcept = default;
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {
    if (other.index_) index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>(*other.index_);
}
inline JsonObject& JsonObject::operator=(const JsonObject& other) {
    if (this != &other) *this = JsonObject(other);
    return *this;
}
inline JsonObject::~JsonObject() = default;
inline bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

}  // namespace Wexo_SDK
