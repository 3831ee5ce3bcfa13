/*
 * Connects the Adjust service to the scripts. Init configures and starts the service, then asks
 * for the attribution, the device id and the advertising id; the answers arrive through callbacks
 * that fill the caches the getters return. Attribution from a request and from a change notice
 * meets in OnAttribution, which caches it and passes it to Lua. RecordEvent turns a JSON text into
 * a tracked event and does nothing until Init has set isInit_.
 */
#include "sdk/AdjustToolKit.h"

#include <charconv>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unicode/ucasemap.h>

#include "core/AppConst.h"
#include "core/LuaModule.h"
#include "core/RootServices.h"
#include "core/ThirdPartyConst.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Preferences.h"
#include "sdk/NativeEventConst.h"
#include "sdk/NativeUtils.h"
#include "sdk/SdkTexts.h"


namespace {

std::string LowerInvariant(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, so "I" becomes "i" on a Turkish device too
    // and the hash stays the same everywhere.
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("case map: ") + u_errorName(status));
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> guard(map, &ucasemap_close);
    // Lower-casing can lengthen UTF-8 text: the two bytes of U+0130 become three. The 16 spare
    // bytes absorb the usual growth, so a 20-byte address gets a 36-byte buffer.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions return at once when the status they receive is already a failure, so the
        // overflow of the first pass must be cleared before the second.
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                    static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU reports the length it needs, so the second pass fits exactly. The
            // absent terminator is then a warning, not a failure, and passes the check below.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error(std::string("lower-casing the e-mail address: ") + u_errorName(status));
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    throw std::runtime_error("lower-casing the e-mail address: the text kept growing");
}

}  // namespace

void AdjustToolKit::OnInit() { Init(); }

void AdjustToolKit::Init() {
    std::string appToken;
    // Without a token isInit_ stays false, which also turns off RecordEvent and GetGAID.
    if (!ThirdPartyConst::TryGetValue("adjustAppKey", appToken)) return;

    auto object = engine::GameObject::Create(kObjectName);
    component_ = object->AddComponent<services::AdjustComponent>();

    services::AdjustConfig config;
    config.appToken = appToken;
    config.environment = ScriptFramework::AppConst::DebugMode() ? services::AdjustEnvironment::Sandbox : services::AdjustEnvironment::Production;
    config.logLevel = services::AdjustLogLevel::Verbose;
    config.allowSuppressLogLevel = false;
    config.sendInBackground = false;
    config.launchDeferredDeeplink = true;
    // The callback holds a weak reference to the instance's token. Once the instance is gone the
    // lock fails and the captured this is not touched; the getters below guard their answers in
    // the same way.
    std::weak_ptr<int> alive = alive_;
    config.attributionCallback = [this, alive](const std::optional<services::AdjustAttribution>& attribution) {
        if (alive.lock()) attributionChangedDelegate(attribution);
    };
    // The scene component's deferred deep-link relay.
    config.deferredDeeplinkCallback = [](const std::string& deeplink) {
        // Stored before the event is raised, so a script that handles the event can already read
        // the link from the preferences. Nothing of the instance is captured, so no lifetime check
        // is needed.
        engine::Preferences::SetString(services::AdjustComponent::kDeepLinkKey, deeplink);
        nlohmann::ordered_json event;
        event[std::string(NativeEventConst::EVENT_ID_KEY)] = std::string(NativeEventConst::ADJUST_RECEIVE_Link);
        event["deepLink"] = deeplink;
        NativeUtils::CallBackToLua(event);
    };
    std::string facebookAppId;
    if (ThirdPartyConst::TryGetValue("adjustFacebookAppKey", facebookAppId)) config.fbAppId = facebookAppId;
    services::Adjust().Start(config);

    // Must come before GetGAID, which sends no request while this is false.
    isInit_ = true;
    GetAttribution();
    GetAdid();
    GetGAID();
}

std::string AdjustToolKit::GetAttribution() {
    // A cached record ends the matter without a request. Otherwise the caller gets what is cached
    // when the request returns, and a later answer reaches the scripts through OnAttribution.
    if (!attribution_.empty()) return attribution_;
    std::weak_ptr<int> alive = alive_;
    services::Adjust().GetAttribution([this, alive](const std::optional<services::AdjustAttribution>& attribution) {
        if (alive.lock()) OnAttribution(attribution, "Attribution get-");
    });
    return attribution_;
}

std::optional<std::string> AdjustToolKit::GetAdid() {
    std::weak_ptr<int> alive = alive_;
    services::Adjust().GetAdid([this, alive](const std::string& id) {
        if (!alive.lock()) return;
        engine::Debug::Log("Attribution getadid-" + id);
        adid_ = id;
    });
    return adid_;
}

std::string AdjustToolKit::GetGAID() {
    if (isInit_ && !isGettingGAID_ && gaid_.empty()) {
        // Set before the request, so that an answer given inside the call could still clear it. An
        // empty answer clears it as well and leaves gaid_ empty, so the next call asks again.
        isGettingGAID_ = true;
        std::weak_ptr<int> alive = alive_;
        services::Adjust().GetGoogleAdId([this, alive](const std::string& id) {
            if (!alive.lock()) return;
            engine::Debug::Log("Attribution getgaid-" + id);
            gaid_ = id;
            isGettingGAID_ = false;
        });
    }
    return gaid_;
}

void AdjustToolKit::attributionChangedDelegate(const std::optional<services::AdjustAttribution>& attributionData) {
    OnAttribution(attributionData, "Attribution changed-");
}

void AdjustToolKit::OnAttribution(const std::optional<services::AdjustAttribution>& attributionData, const char* logPrefix) {
    if (!attributionData) return;
    const std::string json = AttributionJson(*attributionData);
    // Cached before the Lua call, so a script that calls GetAttribution from its handler gets the
    // new record.
    attribution_ = json;
    engine::Debug::Log(logPrefix + json);
    if (json.empty()) return;
    auto lua = RootServices::FindModule<LuaModule>("LuaModule");
    // If the module or the entry is not there yet, the record is not queued for it; it stays in
    // the cache for GetAttribution.
    if (!lua || !lua->HasFunction(kAttributionEntry)) return;
    lua->Call(kAttributionEntry, {ScriptArg(json)});
}

std::string AdjustToolKit::AttributionJson(const services::AdjustAttribution& a) {
    // The ordered JSON type keeps the keys in the order they are added here. A missing cost amount
    // is written as null, so scripts can tell it from a cost of 0.
    nlohmann::ordered_json out;
    out["TrackerToken"] = a.trackerToken;
    out["TrackerName"] = a.trackerName;
    out["Network"] = a.network;
    out["Campaign"] = a.campaign;
    out["Adgroup"] = a.adgroup;
    out["Creative"] = a.creative;
    out["ClickLabel"] = a.clickLabel;
    out["CostType"] = a.costType;
    out["CostAmount"] = a.costAmount ? nlohmann::ordered_json(*a.costAmount) : nlohmann::ordered_json(nullptr);
    out["CostCurrency"] = a.costCurrency;
    out["JsonResponse"] = a.jsonResponse;
    out["FbInstallReferrer"] = a.fbInstallReferrer;
    return out.dump();
}

std::string AdjustToolKit::HashEmail(const std::string& address) {
    const std::string lower = LowerInvariant(address);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(lower.data(), lower.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 of the e-mail address failed");
    }
    std::string hex;
    hex.reserve(length * 2);
    // Two digits per byte with a leading zero: the byte 10 becomes "0a". The 32 bytes of SHA-256
    // thus give 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool AdjustToolKit::ParseAmount(const std::string& text, double& amount) {
    // The form is checked by hand first because from_chars alone would also take "inf" and "nan".
    // "-12.5e3" passes as -12500 and ".5" as 0.5; "." has no digit, "1e" has no exponent digits,
    // and "1,5" stops at the comma, so all three are refused.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    if (i != n) return false;
    // from_chars takes no leading '+'.
    const std::size_t from = text[0] == '+' ? 1 : 0;
    const auto result = std::from_chars(text.data() + from, text.data() + n, amount);
    // A well-formed number can still be outside the range of double: "1e999" gives an error code
    // here and is refused.
    return result.ec == std::errc() && result.ptr == text.data() + n;
}

void AdjustToolKit::RecordEvent(const std::string& eventName, const std::string& jsonStr) {
    if (!isInit_) return;
    try {
        services::AdjustEvent event;
        event.eventToken = eventName;
        if (jsonStr.empty()) return;
        const auto map = SdkTexts::ReadOrderedTextMap(jsonStr);
        // These point into map, which is const and lives to the end of the block.
        const std::string* value = nullptr;
        const std::string* symbol = nullptr;
        for (const auto& [key, text] : map) {
            if (key == "Value" && text) value = &*text;
            if (key == "Symbol" && text) symbol = &*text;
        }
        // Revenue needs both entries with non-null texts: "Value" "9.99" with "Symbol" "USD" gives
        // 9.99 USD. With one of them missing the event is still tracked, without revenue.
        if (value && symbol) {
            double amount = 0;
            // Caught at the end of this method, so a bad amount drops the whole event rather than
            // sending it without revenue.
            if (!ParseAmount(*value, amount)) throw std::invalid_argument("Input string was not in a correct format: " + *value);
            event.revenue = std::make_pair(amount, *symbol);
        }
        if (!email_.empty()) event.partnerParameters.emplace_back("em", HashEmail(email_));
        // A null entry is sent as an empty text. "Value" and "Symbol" are included here as well,
        // besides setting the revenue.
        for (const auto& [key, text] : map) event.callbackParameters.emplace_back(key, text.value_or(""));
        services::Adjust().TrackEvent(event);
    } catch (const std::exception& e) {
        engine::Debug::LogError(e.what());
    }
}
