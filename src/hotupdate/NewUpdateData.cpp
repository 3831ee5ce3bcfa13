/*
 * Turns the JSON text of a version answer into a record, or refuses it with an exception. Parse
 * reads the whole text first, then goes through the members once, picks the field by a name match
 * that ignores letter case and lets a reader check the value's type and range. Unknown members are
 * passed over. The two versions are checked last, so a record that is handed out has versions the
 * app's own comparison can read.
 */
#include "hotupdate/NewUpdateData.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/CommonUtils.h"

namespace {

// The length test comes first so that one index fits both texts. The casts are needed because
// tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A null leaves the field as it is, so the default of the record stays in place.
void ReadText(const nlohmann::json& value, std::string_view name, std::string& field) {
    if (value.is_null()) return;
    if (!value.is_string()) {
        throw NewUpdateDataError(fmt::format("version record: \"{}\" is not a text", name));
    }
    field = value.get<std::string>();
}

void ReadInt(const nlohmann::json& value, std::string_view name, std::int32_t& field) {
    if (value.is_null()) return;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_integer()) {
        // The parser stores whole numbers without a minus sign as unsigned, so 2147483648 is
        // caught in this branch and negative values are checked below.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(kMax)) {
                throw NewUpdateDataError(fmt::format("version record: \"{}\" is out of range", name));
            }
            field = static_cast<std::int32_t>(v);
            return;
        }
        const auto v = value.get<std::int64_t>();
        if (v < kMin || v > kMax) {
            throw NewUpdateDataError(fmt::format("version record: \"{}\" is out of range", name));
        }
        field = static_cast<std::int32_t>(v);
        return;
    }
    // Fractions and texts end here, and so does 1.0, which the parser keeps as a floating-point
    // number.
    throw NewUpdateDataError(fmt::format("version record: \"{}\" is not a whole number", name));
}

void RequireVersion(const std::string& version, std::string_view name) {
    if (version.empty()) {
        throw NewUpdateDataError(fmt::format("version record without \"{}\"", name));
    }
    // The comparison is run only to see whether it throws; its result is dropped. Exceptions other
    // than invalid_argument pass through unchanged.
    try {
        (void)CommonUtils::CompareVersion(version, "0");
    } catch (const std::invalid_argument&) {
        throw NewUpdateDataError(fmt::format("version record: \"{}\" is not a dotted decimal version: '{}'", name, version));
    }
}

}  // namespace

// VDic and SlotsPath are not part of this text.
std::string NewUpdateData::ToString() const {
    return fmt::format("MinVersion: {0} \n Version:{1}\n ServerURL:{2}\n BDicPath:{3}\n MinSvnVersion:{4}\n SvnVersion:{5}\n DownLoadURL:{6}",
                       MinVersion, Version, ServerURL, BDicPath, MinSvnVersion, SvnVersion, DownLoadURL);
}

std::shared_ptr<NewUpdateData> NewUpdateData::Parse(std::string_view json) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& e) {
        // Bad syntax, and numbers too large for a double (1e999).
        throw NewUpdateDataError(std::string("version record is not JSON: ") + e.what());
    }
    // Must come before the object test, which would refuse a null as well.
    if (doc.is_null()) return nullptr;
    if (!doc.is_object()) {
        throw NewUpdateDataError("version record is not a JSON object");
    }
    auto data = std::make_shared<NewUpdateData>();
    for (const auto& [key, value] : doc.items()) {
        if (SameName(key, "MinVersion")) ReadText(value, "MinVersion", data->MinVersion);
        else if (SameName(key, "Version")) ReadText(value, "Version", data->Version);
        else if (SameName(key, "MinSvnVersion")) ReadInt(value, "MinSvnVersion", data->MinSvnVersion);
        else if (SameName(key, "SvnVersion")) ReadInt(value, "SvnVersion", data->SvnVersion);
        else if (SameName(key, "DownLoadURL")) ReadText(value, "DownLoadURL", data->DownLoadURL);
        else if (SameName(key, "ServerURL")) ReadText(value, "ServerURL", data->ServerURL);
        else if (SameName(key, "BDicPath")) ReadText(value, "BDicPath", data->BDicPath);
        else if (SameName(key, "VDic")) ReadText(value, "VDic", data->VDic);
        else if (SameName(key, "SlotsPath")) ReadText(value, "SlotsPath", data->SlotsPath);
    }
    // Only after the loop is it known that a member was absent.
    RequireVersion(data->MinVersion, "MinVersion");
    RequireVersion(data->Version, "Version");
    return data;
}
