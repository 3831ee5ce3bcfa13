#pragma once
// The scripts' doors to platform sign-in. GoogleLoginUtil asks the app's SDK object to sign in
// to or out of Google (on Android; elsewhere nothing); the Java side reports the outcome itself.
// AppleToolkit starts Sign in with Apple (apple/SignInWithApple.h) and raises every result,
// success or failure alike, as the event "OnAppleLogin" whose "info" is the result record as
// JSON text: {"userId", "email", "displayName", "idToken", "error", "userDetectionStatus"}.
// Main thread only.

#include <memory>

class GoogleLoginUtil {
public:
    GoogleLoginUtil() = delete;
    // A Java failure, or a null SDK object (java.lang.NullPointerException), reaches the caller
    // after the handles are released.
    static void GoogleLogin();
    static void GoogleLogout();
};

class AppleToolkit {
public:
    static AppleToolkit* Instance();
    // False in the Android build; elsewhere the service's answer.
    static bool IsSupportSignIn();
    // ToLogin on the single instance.
    static void Login();
    void ToLogin();

private:
    AppleToolkit() = default;
};
