#pragma once
// The Android platform classes the system reads device facts from, as the Java bridge reaches
// them: the static string fields of "android.os.Build" and "android.os.Build$VERSION", the
// engine player's current activity, the activity's content resolver with
// "android.provider.Settings$Secure".getString, and "java.util.Locale".getDefault().getCountry().
//
// Off Android nothing answers: every call throws JavaException
// "java.lang.ClassNotFoundException", so callers run their fallbacks. A test installs a device
// (AndroidPlatform::Install) whose answers, nulls and failures it scripts, and uninstalls it.
//
// Thread safety: every member may be called from any thread.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "java/Java.h"

namespace java {

// The engine's Android player class, whose static field "currentActivity" is the app's activity.
inline constexpr const char* KelvoPlayerClassName = "com.kelvo.player.KelvoPlayer";
inline constexpr const char* AndroidBuildClassName = "android.os.Build";
inline constexpr const char* AndroidBuildVersionClassName = "android.os.Build$VERSION";

struct AndroidDevice {
    // Static fields by class name, then field name; a missing field throws NoSuchFieldError,
    // a field holding nullopt reads as Java null.
    std::map<std::string, std::map<std::string, JavaText>> staticFields;
    bool hasActivity = true;     // "currentActivity" is not null
    JavaText androidId;          // Settings$Secure "android_id"
    JavaText country;            // Locale.getDefault().getCountry()
    // Calls that throw java.lang.RuntimeException "scripted failure": "<class>.<field>",
    // "currentActivity", "getContentResolver", "Settings$Secure.getString", "getCountry".
    std::set<std::string> failing;
};

class AndroidPlatform {
public:
    static void Install(AndroidDevice device);
    static void Uninstall();

    // A static String field (null: nullopt).
    static JavaText GetStaticStringField(const std::string& className, const std::string& field);
    // The player's current activity is there (false: Java null).
    static bool HasCurrentActivity();
    // activity.getContentResolver(), then Settings$Secure.getString(resolver, name).
    static JavaText SecureGetString(const std::string& name);
    // Locale.getDefault().getCountry().
    static JavaText DefaultLocaleCountry();
    // Calls answered so far (a test checks what the bridge was asked, and how often).
    static int CallCount();
};

}  // namespace java
