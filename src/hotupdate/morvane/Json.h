#pragma once
// Typed member access for the module's JSON records: an absent member keeps its default, a
// member of the wrong type is an error (JsonFormatError) naming the member.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::json {

class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Ordered = nlohmann::ordered_json;

const nlohmann::json* Member(const nlohmann::json& object, const char* key);
void Read(const nlohmann::json& object, const char* key, std::string& out);
void Read(const nlohmann::json& object, const char* key, bool& out);
void Read(const nlohmann::json& object, const char* key, std::int64_t& out);
void Read(const nlohmann::json& object, const char* key, std::uint64_t& out);
void Read(const nlohmann::json& object, const char* key, std::int32_t& out);
void Read(const nlohmann::json& object, const char* key, std::vector<std::int32_t>& out);
void Read(const nlohmann::json& object, const char* key, std::vector<std::string>& out);
// The members of an array member, each required to be an object.
std::vector<const nlohmann::json*> Objects(const nlohmann::json& object, const char* key);
// Parses a text that must hold one JSON object.
nlohmann::json ParseObject(const std::string& text);

}  // namespace morvane::json
