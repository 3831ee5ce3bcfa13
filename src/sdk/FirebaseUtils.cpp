/*
 * Checks the SDK's dependencies, then turns script calls into analytics requests and short links,
 * and SDK answers into script events. OnInit starts the check; its answer hooks up the link
 * listener and the messaging class, and last raises the two isSuccess flags that the other calls
 * test first. Event objects begin with the event id and gain "url", "id" or "error" fields before
 * Raise hands them over. Short links go from a JSON text through CreateDynamicLinkComponents to
 * the SDK, and the answer comes back in a callback.
 */
#include "sdk/FirebaseUtils.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Preferences.h"
#include "sdk/FirebaseMessageUtil.h"
#include "sdk/NativeEventConst.h"
#include "sdk/NativeUtils.h"
#include "sdk/SdkTexts.h"


// Static so that the static analytics calls can test it without an instance; the dependency answer
// in OnInit sets it and ResetForTests clears it.
bool FirebaseUtils::isSuccess = false;

namespace {

void Raise(nlohmann::ordered_json event) { NativeUtils::CallBackToLua(event); }

nlohmann::ordered_json Event(std::string_view method) {
    nlohmann::ordered_json event;
    event[std::string(NativeEventConst::EVENT_ID_KEY)] = std::string(method);
    return event;
}

// An event that comes before the dependency check has succeeded is dropped here, not queued for
// later.
void Log(services::AnalyticsEvent event) {
    if (FirebaseUtils::isSuccess) services::Firebase().LogEvent(event);
}

// The value of a required key of the description.
const std::string& Required(const std::vector<std::pair<std::string, std::optional<std::string>>>& map, const char* key) {
    // An entry whose value is null is passed over like a missing one, so {"url": null} ends in the
    // exception below. The returned reference points into the map and must not outlive it.
    for (const auto& [k, v] : map) {
        if (k == key && v) return *v;
    }
    throw std::out_of_range(fmt::format("The given key '{}' was not present in the dictionary.", key));
}

// Same lookup as Required, but null stands for a missing key or a null value. An empty text is
// still found, so callers that treat "" as absent must test for it. The pointer is valid only as
// long as the map.
const std::string* Optional(const std::vector<std::pair<std::string, std::optional<std::string>>>& map, const char* key) {
    for (const auto& [k, v] : map) {
        if (k == key && v) return &*v;
    }
    return nullptr;
}

// An integer text as the number parser reads it (blanks around, an optional sign); 0 otherwise.
int IntOrZero(const std::string& text) {
    // Examples: " +21 " gives 21, while "", "-", "5.0" and "12a" give 0. A result of 0 therefore
    // does not tell a bad text from a real zero.
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos) return 0;
    const std::string trimmed = text.substr(begin, end - begin + 1);
    std::size_t i = (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
    if (i == trimmed.size()) return 0;
    long long value = 0;
    for (; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') return 0;
        value = value * 10 + (trimmed[i] - '0');
        // Stopping here keeps the sum far from overflowing a long long, however many digits
        // follow. The limit is one above the largest int so that "-2147483648" still gets through;
        // the check after the sign is applied turns the positive 2147483648 into 0.
        if (value > 2147483648LL) return 0;
    }
    if (trimmed[0] == '-') value = -value;
    if (value > 2147483647LL) return 0;
    return static_cast<int>(value);
}

}  // namespace

void FirebaseUtils::OnInit() {
    // The weak pointer marks the generation that started this check. The callbacks own no share of
    // it, so it expires when the instance goes or ResetForTests puts in a new one.
    std::weak_ptr<int> live = generation_;
    services::Firebase().CheckAndFixDependencies([this, live](services::DependencyStatus status) {
        // Tested before any member is used, because the captured this may no longer be valid for a
        // late answer.
        if (!live.lock()) return;
        if (status != services::DependencyStatus::Available) {
            engine::Debug::LogError(fmt::format("Could not resolve all Firebase dependencies: {}", services::ToString(status)));
            return;
        }
        // 0 means no listener is registered; the test keeps a second OnInit from registering
        // another one, which would report each link twice.
        if (linkHandler_ == 0) {
            linkHandler_ = services::Firebase().AddDynamicLinkReceived([this](const std::string& url) { OnDynamicLink(url); });
        }
        auto& messages = *FirebaseMessageUtil::Instance();
        // Messaging is set up before the flags go up, so code that sees isSuccess as true finds
        // the app ids already read and the handlers in place.
        messages.InitializeFirebase();
        isSuccess = true;
        messages.isSuccess = true;
    });
}

void FirebaseUtils::OnDestroy() {
    // The id is zeroed after removal, which makes a second OnDestroy harmless here and lets a
    // later OnInit register again.
    if (linkHandler_ != 0) services::Firebase().RemoveDynamicLinkReceived(linkHandler_);
    linkHandler_ = 0;
    FirebaseMessageUtil::Instance()->RemoveFirebase();
}

void FirebaseUtils::OnDynamicLink(const std::string& url) {
    engine::Debug::Log(fmt::format("===================== Received dynamic link {}", url));
    engine::Preferences::SetString(kReceivedLinkKey, url);
    auto event = Event(NativeEventConst::RECEIVED_DEEP_LINK);
    event["url"] = url;
    Raise(std::move(event));
}

void FirebaseUtils::FirebaseLoginEvent(const std::string& eventGroup, const std::string& eventValue) {
    Log({"login", {{eventGroup, eventValue}}});
}

void FirebaseUtils::FirebaseSignUpEvent(const std::string& eventGroup, const std::string& eventValue) {
    Log({"sign_up", {{eventGroup, eventValue}}});
}

void FirebaseUtils::FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, const std::string& eventValue) {
    Log({eventName, {{eventGroup, eventValue}}});
}

// The overloads differ in the type of the parameter sent: this one keeps a whole number, the next
// a fraction, the one above a text. The static type of the argument decides, so callers holding a
// number must cast it to the type they want.
void FirebaseUtils::FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, std::int64_t eventValue) {
    Log({eventName, {{eventGroup, eventValue}}});
}

void FirebaseUtils::FirebaseLogEvent(const std::string& eventName, const std::string& eventGroup, double eventValue) {
    Log({eventName, {{eventGroup, eventValue}}});
}

void FirebaseUtils::LogEvent(const std::string& eventName, const std::string& jsonStr) {
    if (!isSuccess) return;
    try {
        // The event is filled completely before it is sent, so a text that fails to parse throws
        // with nothing logged to analytics. A null value becomes an empty text parameter instead
        // of being left out.
        services::AnalyticsEvent event{eventName, {}};
        if (!jsonStr.empty()) {
            for (auto& [key, value] : SdkTexts::ReadOrderedTextMap(jsonStr)) {
                event.parameters.push_back({key, value.value_or("")});
            }
        }
        services::Firebase().LogEvent(event);
    } catch (const std::exception& e) {
        engine::Debug::LogError(e.what());
    }
}

// The second argument travels as the "currency" parameter, beside the price as a floating-point
// number.
void FirebaseUtils::FirebaseCharge(double price, const std::string& number) {
    Log({"purchase", {{"price", price}, {"currency", number}}});
}

void FirebaseUtils::SetUserId(const std::string& userId) {
    if (isSuccess) services::Firebase().SetUserId(userId);
}

void FirebaseUtils::FirebaseSubrise(const std::string& account) {
    if (isSuccess) services::Firebase().SubscribeTopic(account, {});
}

void FirebaseUtils::FirebaseGetInstanceId() {
    if (!isSuccess) return;
    try {
        // The callback captures nothing from this object, so the answer can be raised even when
        // the instance has gone by then.
        services::Firebase().GetAnalyticsInstanceId([](const std::string& id) {
            auto event = Event(NativeEventConst::ANALYTICS_APPINSTANCEID);
            event["id"] = id;
            event["error"] = 0;
            Raise(std::move(event));
        });
    } catch (...) {
        // A request that cannot start is dropped without a message.
    }
}

// Which keys are required depends on the values: "AndroidFallbackUrl" is needed only when the
// Android block is built, and the three IOS texts only with the iOS block. "url",
// "DomainUriPrefix", "Title" and "Description" are needed in each case, and so is
// "AndroidMinimumVersion", even as "0".
services::DynamicLinkComponents FirebaseUtils::CreateDynamicLinkComponents(const std::string& jsonData) const {
    const auto map = SdkTexts::ReadOrderedTextMap(jsonData);
    const int androidMinimum = IntOrZero(Required(map, "AndroidMinimumVersion"));
    services::DynamicLinkComponents components;
    components.link = Required(map, "url");
    components.domainUriPrefix = Required(map, "DomainUriPrefix");
    const std::string& identifier = engine::Application::identifier();
    // With "21" the block carries the number 21; with "0", a negative number or an unreadable text
    // the link gets no Android parameters.
    if (androidMinimum > 0) {
        components.androidParameters =
            services::AndroidParameters{identifier, Required(map, "AndroidFallbackUrl"), androidMinimum};
    }
    // The iOS version stays a text, so "12.0" is passed on unchanged. A missing key, null, "" or
    // exactly "0" leaves the block out; "0.0" would build it.
    if (const std::string* ios = Optional(map, "IOSMinimumVersion"); ios != nullptr && !ios->empty() && *ios != "0") {
        // The fields are filled by position. The app identifier appears twice: first as the bundle
        // id, then as the iPad bundle id.
        components.iosParameters = services::IOSParameters{identifier,
                                                           Required(map, "IOSFallbackUrl"),
                                                           Required(map, "IOSCustomScheme"),
                                                           *ios,
                                                           identifier,
                                                           Required(map, "IOSIPadFallbackUrl")};
    }
    services::SocialMetaTagParameters tags{Required(map, "Title"), Required(map, "Description"), std::nullopt};
    if (const std::string* image = Optional(map, "ImageUrl")) tags.imageUrl = *image;
    components.socialMetaTagParameters = std::move(tags);
    return components;
}

bool FirebaseUtils::CreateAndDisplayShortLinkAsync(const std::string& jsonData) {
    engine::Debug::Log(fmt::format("CreateAndDisplayShortLinkAsync {}", jsonData));
    if (!isSuccess) {
        auto event = Event(NativeEventConst::CREATE_DEEP_LINK);
        // The "error" codes of this event are 0 for a finished link, 1 for cancelled, 2 for failed
        // and 3 for a request made before the SDK was available. Code 3 is raised before this
        // method returns, so the scripts' handler runs inside their own call.
        event["error"] = 3;
        Raise(std::move(event));
        return false;
    }
    services::DynamicLinkOptions options;
    options.pathLength = services::DynamicLinkPathLength::Short;
    return CreateAndDisplayShortLinkAsync(jsonData, options);
}

bool FirebaseUtils::CreateAndDisplayShortLinkAsync(const std::string& jsonData, const services::DynamicLinkOptions& options) {
    // Built before the request is made: a bad description throws out of this method, and then
    // neither a request nor an event follows.
    const auto components = CreateDynamicLinkComponents(jsonData);
    // Each outcome raises one event. The true returned below says only that the request went out,
    // not that a link exists.
    services::Firebase().GetShortLink(components, options, [](const services::ShortLinkResult& result) {
        auto event = Event(NativeEventConst::CREATE_DEEP_LINK);
        switch (result.outcome) {
            case services::ShortLinkResult::Outcome::Cancelled:
                engine::Debug::Log("Short link creation canceled");
                event["error"] = 1;
                Raise(std::move(event));
                return;
            case services::ShortLinkResult::Outcome::Failed:
                engine::Debug::Log(fmt::format("Short link creation failed {}", result.error));
                event["error"] = 2;
                Raise(std::move(event));
                return;
            case services::ShortLinkResult::Outcome::Done: break;
        }
        engine::Debug::Log(fmt::format("Generated short link {}", result.url));
        event["url"] = result.url;
        event["error"] = 0;
        Raise(std::move(event));
        // Warnings are only logged; they do not change the "error": 0 already raised.
        engine::Debug::Log(fmt::format("Generated short link warnings count:{}", result.warnings.size()));
        if (!result.warnings.empty()) {
            std::string lines = "Warnings:";
            for (const auto& warning : result.warnings) lines += "\n  " + warning;
            engine::Debug::Log(lines);
        }
    });
    return true;
}

void FirebaseUtils::ResetForTests() {
    // Runs first, while the listener id is still known, so the listener is removed from the SDK
    // before the state is reset.
    Instance()->OnDestroy();
    // Replacing the pointer drops the last owner of the old value, so answers to checks started
    // earlier find their weak pointer expired and do nothing.
    Instance()->generation_ = std::make_shared<int>(0);
    isSuccess = false;
    auto& messages = *FirebaseMessageUtil::Instance();
    messages.RemoveFirebase();
    messages.isSuccess = false;
    messages.fcmToken.clear();
}
