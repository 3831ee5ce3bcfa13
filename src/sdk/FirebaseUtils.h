#pragma once
// The Firebase bridge, second of the SDK behaviours the root object starts. OnInit asks the SDK
// to check its dependencies; once they are available it listens for received dynamic links,
// switches the messaging reports on (FirebaseMessageUtil) and serves the scripts with analytics
// events, the analytics app-instance id and short dynamic links. Until then (and for the whole
// process when the check fails) every analytics call does nothing and a short link is answered
// with "error": 3. Every result reaches the scripts as an event (NativeUtils::CallBackToLua).
// A received link is stored under the preference "ReceivedLink" before the scripts hear of it.
// Main thread only; every SDK answer arrives on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/SDKBehaviour.h"
#include "services/Firebase.h"

class FirebaseUtils : public Halcyra::SDK::SDKBehaviour<FirebaseUtils> {
public:
    static constexpr const char* kReceivedLinkKey = "ReceivedLink";

    void OnInit() override;
    void OnDestroy() override;

    // Set once, when the dependency check succeeds; never cleared.
    static bool isSuccess;

    static void FirebaseLoginEvent(const std::string& eventGroup, const std::string& eventValue);
    static void FirebaseSignUpEvent(const std::string& eventGroup, const std::string& eventValue);
    static void FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, const std::string& eventValue);
    static void FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, std::int64_t eventValue);
    static void FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, double eventValue);
    // jsonStr "": the event without parameters; otherwise one text parameter per entry of the
    // JSON object of texts, in order. Any failure is logged as an engine error; nothing is sent.
    static void LogEvent(const std::string& eventName, const std::string& jsonStr);
    static void FirebaseCharge(double price, const std::string& number);
    static void SetUserId(const std::string& userId);
    static void FirebaseSubrise(const std::string& account);

    // Asks analytics for the app-instance id; raises "OnGetAnalyticsInstanceID".
    void FirebaseGetInstanceId();
    // The components described by the JSON object of texts (see docs/formats.md); a missing
    // required key or a text that is not such an object throws.
    services::DynamicLinkComponents CreateDynamicLinkComponents(const std::string& jsonData) const;
    // Requests a short link; raises "OnCreateDeepLink". Returns whether a request was made
    // (false before initialisation, after raising "error": 3).
    bool CreateAndDisplayShortLinkAsync(const std::string& jsonData);
    bool CreateAndDisplayShortLinkAsync(const std::string& jsonData, const services::DynamicLinkOptions& options);

    // Test aid: back to the state of a fresh process (the flags of both Firebase classes).
    static void ResetForTests();

private:
    friend class Halcyra::SDK::SDKBehaviour<FirebaseUtils>;
    FirebaseUtils() = default;
    void OnDynamicLink(const std::string& url);

    int linkHandler_ = 0;
    // Answers of checks started by this instance arrive only while it is the live one.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};
