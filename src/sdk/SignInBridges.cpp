/*
 * Starts platform sign-in for the scripts along two separate routes. Google requests are passed to
 * the app's SDK object and return without a result. Apple requests go to the sign-in service with
 * a callback, which packs the finished record into an event and passes it to
 * NativeUtils::CallBackToLua.
 */
#include "sdk/SignInBridges.h"

#include <nlohmann/json.hpp>

#include "apple/SignInWithApple.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "sdk/NativeEventConst.h"
#include "sdk/NativeUtils.h"
#include "sdk/SdkObject.h"

namespace {
bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }
}  // namespace

void GoogleLoginUtil::GoogleLogin() {
    if (OnAndroid()) sdkobject::Call("googleLogin");
}

void GoogleLoginUtil::GoogleLogout() {
    if (OnAndroid()) sdkobject::Call("googleLogout");
}

AppleToolkit* AppleToolkit::Instance() {
    static AppleToolkit instance;  // lives as long as the process
    return &instance;
}

bool AppleToolkit::IsSupportSignIn() {
    // Answers before the Apple service is touched.
    if (OnAndroid()) return false;
    return apple::SignInWithApple::Get().IsSupported();
}

void AppleToolkit::Login() { Instance()->ToLogin(); }

void AppleToolkit::ToLogin() {
    apple::SignInWithApple::Get().Login([](const apple::LoginRecord& record) {
        engine::Debug::Log("Sign in with Apple login has completed.");
        // An ordered_json keeps the keys in the order written here.
        const nlohmann::ordered_json info = {{"userId", record.userId},       {"email", record.email},
                                             {"displayName", record.displayName}, {"idToken", record.idToken},
                                             {"error", record.error},         {"userDetectionStatus", record.userDetectionStatus}};
        nlohmann::ordered_json event;
        event[std::string(NativeEventConst::EVENT_ID_KEY)] = NativeEventConst::Apple_LOGIN;
        // The record is stored as a string inside the event, so a listener has to decode info a
        // second time.
        event["info"] = info.dump();
        NativeUtils::CallBackToLua(event);
    });
}
