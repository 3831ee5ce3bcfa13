/*
 * Answers a few Android platform queries from one AndroidDevice value held for the process.
 * Install puts the value in place and Uninstall takes it away; between the two, a query locks, is
 * counted by Require and returns the stored answer, unless a failure scripted in the device makes
 * it throw instead.
 */
#include "java/AndroidPlatform.h"

#include <mutex>

namespace java {
namespace {

std::mutex g_lock;
std::optional<AndroidDevice> g_device;
int g_calls = 0;

// The reference points into g_device, so the caller must hold g_lock for as long as it uses it.
// The count rises before the check, so a call that throws for want of a device is counted too.
const AndroidDevice& Require(const char* className) {
    ++g_calls;
    if (!g_device) throw JavaException("java.lang.ClassNotFoundException", className);
    return *g_device;
}

void FailIfScripted(const AndroidDevice& d, const std::string& what) {
    if (d.failing.count(what)) throw JavaException("java.lang.RuntimeException", "scripted failure: " + what);
}

}  // namespace

void AndroidPlatform::Install(AndroidDevice device) {
    std::lock_guard lock(g_lock);
    g_device = std::move(device);
    g_calls = 0;
}

void AndroidPlatform::Uninstall() {
    std::lock_guard lock(g_lock);
    g_device.reset();
    g_calls = 0;
}

JavaText AndroidPlatform::GetStaticStringField(const std::string& className, const std::string& field) {
    std::lock_guard lock(g_lock);
    const AndroidDevice& d = Require(className.c_str());
    FailIfScripted(d, className + "." + field);
    auto cls = d.staticFields.find(className);
    if (cls == d.staticFields.end()) throw JavaException("java.lang.ClassNotFoundException", className);
    auto f = cls->second.find(field);
    if (f == cls->second.end()) throw JavaException("java.lang.NoSuchFieldError", field);
    return f->second;
}

bool AndroidPlatform::HasCurrentActivity() {
    std::lock_guard lock(g_lock);
    const AndroidDevice& d = Require(KelvoPlayerClassName);
    FailIfScripted(d, "currentActivity");
    return d.hasActivity;
}

JavaText AndroidPlatform::SecureGetString(const std::string& name) {
    std::lock_guard lock(g_lock);
    const AndroidDevice& d = Require("android.provider.Settings$Secure");
    // Checked ahead of the scripted failures: without an activity the answer is
    // NullPointerException even when getContentResolver is scripted to fail.
    if (!d.hasActivity) throw JavaException("java.lang.NullPointerException", "activity is null");
    FailIfScripted(d, "getContentResolver");
    FailIfScripted(d, "Settings$Secure.getString");
    // Another setting's name reads as null rather than as an error.
    if (name != "android_id") return std::nullopt;
    return d.androidId;
}

JavaText AndroidPlatform::DefaultLocaleCountry() {
    std::lock_guard lock(g_lock);
    const AndroidDevice& d = Require("java.util.Locale");
    FailIfScripted(d, "getCountry");
    return d.country;
}

int AndroidPlatform::CallCount() {
    std::lock_guard lock(g_lock);
    return g_calls;
}

}  // namespace java
