// The scripts' view of the Firebase bridge and of its messaging reports.

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/FirebaseMessageUtil.h"
#include "sdk/FirebaseUtils.h"
#include "sdk/SDKMgr_lua.h"

namespace {

// The components as the scripts read them: a JSON text with the SDK's parameter names.
std::string ComponentsJson(const services::DynamicLinkComponents& c) {
    // The ordered JSON type writes the keys in the order they are added here, so the text is the
    // same for the same components.
    nlohmann::ordered_json out;
    out["Link"] = c.link;
    out["DomainUriPrefix"] = c.domainUriPrefix;
    // An absent block leaves its key out altogether instead of writing null, so scripts must test
    // for the key before reading inside it.
    if (c.androidParameters) {
        // A braced list of pairs that each begin with a text becomes a JSON object, not an array.
        // "MinimumVersion" is a number here and a text in the iOS block: "21" in the description
        // comes out as 21, while an iOS "12.0" comes out as "12.0".
        out["AndroidParameters"] = {{"PackageName", c.androidParameters->packageName},
                                    {"FallbackUrl", c.androidParameters->fallbackUrl},
                                    {"MinimumVersion", c.androidParameters->minimumVersion}};
    }
    if (c.iosParameters) {
        out["IOSParameters"] = {{"BundleId", c.iosParameters->bundleId},
                                {"FallbackUrl", c.iosParameters->fallbackUrl},
                                {"CustomScheme", c.iosParameters->customScheme},
                                {"MinimumVersion", c.iosParameters->minimumVersion},
                                {"IPadBundleId", c.iosParameters->iPadBundleId},
                                {"IPadFallbackUrl", c.iosParameters->iPadFallbackUrl}};
    }
    if (c.socialMetaTagParameters) {
        nlohmann::ordered_json tags = {{"Title", c.socialMetaTagParameters->title},
                                       {"Description", c.socialMetaTagParameters->description}};
        // Added after the list is built, so the key exists only when the description had an image.
        if (c.socialMetaTagParameters->imageUrl) tags["ImageUrl"] = *c.socialMetaTagParameters->imageUrl;
        out["SocialMetaTagParameters"] = tags;
    }
    // Throws when a text is not valid UTF-8, which is the library's default for dump.
    return out.dump();
}

}  // namespace

// Makes both Firebase classes reachable from scripts. Only the one-argument form of
// CreateAndDisplayShortLinkAsync is bound, so links requested by scripts always use the short path
// length that it sets. Lambdas stand in where an overload must be picked or a result turned into
// JSON; the other methods are bound directly.
void BindFirebaseLua(lua::State& state) {
    // The running instance is also reached as SDKBehaviour_FirebaseUtils.Instance.
    lua::Class<FirebaseUtils>(state, "FirebaseUtils")
        .Alias("SDKBehaviour_FirebaseUtils")
        .StaticProperty("Instance", [] { return FirebaseUtils::Instance(); })
        .StaticProperty("isSuccess", [] { return FirebaseUtils::isSuccess; })
        .Method("CreateDynamicLinkComponents",
                [](FirebaseUtils& self, const std::string& json) { return ComponentsJson(self.CreateDynamicLinkComponents(json)); })
        .Method("CreateAndDisplayShortLinkAsync",
                [](FirebaseUtils& self, const std::string& json) { return self.CreateAndDisplayShortLinkAsync(json); })
        .Method<&FirebaseUtils::FirebaseGetInstanceId>("FirebaseGetInstanceId")
        .Static<&FirebaseUtils::FirebaseLoginEvent>("FirebaseLoginEvent")
        .Static<&FirebaseUtils::FirebaseSignUpEvent>("FirebaseSignUpEvent")
        .Static("FirebaseLogEvent", [](const std::string& name, const std::string& group, const std::string& value) {
            FirebaseUtils::FirebaseLogEvent(name, group, value);
        })
        // A script number is an integer parameter when it holds a whole number, else a float one.
        .Static("FirebaseLogEvent", [](const std::string& name, const std::string& group, double value) {
            // 3.0 goes out as the integer 3 and 2.5 as a float. The limit lies just under 2^53
            // (about 9.007e15), up to which a double holds each whole number exactly, and it keeps
            // the cast in the range of a 64-bit integer. Infinity passes the first test but fails
            // the second, and NaN fails the first because it never equals itself, so both take the
            // float path.
            if (std::trunc(value) == value && std::fabs(value) < 9.0e15) {
                // The cast selects the integer overload; without it the double one would be
                // called.
                FirebaseUtils::FirebaseLogEvent(name, group, static_cast<std::int64_t>(value));
            } else {
                FirebaseUtils::FirebaseLogEvent(name, group, value);
            }
        })
        .Static<&FirebaseUtils::LogEvent>("LogEvent")
        .Static<&FirebaseUtils::FirebaseCharge>("FirebaseCharge")
        .Static<&FirebaseUtils::SetUserId>("SetUserId")
        .Static<&FirebaseUtils::FirebaseSubrise>("FirebaseSubrise");

    // isSuccess and fcmToken are given a getter only, and it reads the field at each access, so a
    // script that keeps the token in a variable will not see a later one.
    lua::Class<FirebaseMessageUtil>(state, "FirebaseMessageUtil")
        .StaticProperty("Instance", [] { return FirebaseMessageUtil::Instance(); })
        .Method<&FirebaseMessageUtil::EquipmentPost>("EquipmentPost")
        .Method<&FirebaseMessageUtil::SubscribeTopic>("SubscribeTopic")
        .Method<&FirebaseMessageUtil::GetAppIdByServer>("GetAppIdByServer")
        .Method<&FirebaseMessageUtil::NotificationClickPost>("NotificationClickPost")
        .Property("isSuccess", [](FirebaseMessageUtil& self) { return self.isSuccess; })
        .Property("fcmToken", [](FirebaseMessageUtil& self) { return self.fcmToken; });
}
