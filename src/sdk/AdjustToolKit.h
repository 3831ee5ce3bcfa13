#pragma once
// The Adjust attribution bridge, first of the SDK behaviours the root object starts. Init
// creates the SDK's scene component on a new object "Adjust" and starts the service with the
// app token "adjustAppKey" (nothing starts without it); it then tracks the scripts' events (with
// revenue, and with the player's hashed e-mail address as the partner parameter "em"), caches
// the attribution record (JSON), the service's device id and the Google advertising id, and
// passes every attribution to the script entry "LuaAPI.Adjust.OnAttributionChanged". Deferred
// deep links are stored under "AdjustDeepLink" and raised as "onAdJustDeepLink". Main thread
// only; the service answers on it.

#include <memory>
#include <optional>
#include <string>

#include "sdk/SDKBehaviour.h"
#include "services/Adjust.h"

class AdjustToolKit : public Halcyra::SDK::SDKBehaviour<AdjustToolKit> {
public:
    static constexpr const char* kAttributionEntry = "LuaAPI.Adjust.OnAttributionChanged";
    static constexpr const char* kObjectName = "Adjust";

    // The scripts may make instances of their own; the root object's is Instance().
    AdjustToolKit() = default;

    void OnInit() override;

    // Starts the service (again, with a new scene component, when called twice).
    void Init();
    // The cached attribution JSON; while none is cached, asks the service and returns "".
    std::string GetAttribution();
    // Asks the service for its device id (every call) and returns the cached one (none until the
    // first answer).
    std::optional<std::string> GetAdid();
    // Asks for the Google advertising id when started, not asking already and none cached;
    // returns the cached id or "".
    std::string GetGAID();
    void AdjustLogEmail(const std::string& address) { email_ = address; }
    // Tracks one event: jsonStr a JSON object of texts; "Value" (a plain decimal number with a
    // point) with "Symbol" set the revenue. Every entry is also a callback parameter. A malformed
    // text or "Value" is logged as an engine error and nothing is tracked; "" tracks nothing.
    void RecordEvent(const std::string& eventName, const std::string& jsonStr);
    // The attribution callback (the scripts may call it too): caches the record's JSON and passes
    // it to the scripts when their module is there. No record: nothing.
    void attributionChangedDelegate(const std::optional<services::AdjustAttribution>& attributionData);

    // The Google advertising id reported so far; "" until it has arrived.
    const std::string& GoogleAdId() const { return gaid_; }
    bool isInit() const { return isInit_; }

    // The attribution record as the JSON writer writes it.
    static std::string AttributionJson(const services::AdjustAttribution& attribution);
    // Lower-case hexadecimal SHA-256 of the UTF-8 bytes of the address lower-cased (Unicode's
    // own rules, independent of any locale): 64 characters.
    static std::string HashEmail(const std::string& address);
    // Whether text is a plain decimal number: an optional sign, digits with at most one point
    // (at least one digit), an optional exponent; nothing else (no blanks, no group separators).
    static bool ParseAmount(const std::string& text, double& amount);

private:
    void OnAttribution(const std::optional<services::AdjustAttribution>& attributionData, const char* logPrefix);

    bool isInit_ = false;
    std::string email_;
    std::string attribution_;
    std::optional<std::string> adid_;
    std::string gaid_;
    bool isGettingGAID_ = false;
    std::weak_ptr<services::AdjustComponent> component_;
    // Service answers reach this instance only while it lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
