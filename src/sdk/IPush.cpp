/*
 * Passes the component's start and the static alias and tag calls through one shared plug-in
 * object to static Java methods. The platform test sits inside each plug-in method, so the callers
 * need none of their own.
 */
#include "sdk/IPush.h"

#include "engine/Application.h"
#include "java/Java.h"

namespace Corlanix::IPush {

namespace {

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

}  // namespace

void IPushPluginAndroid::StartService() {
    if (OnAndroid()) java::AndroidJavaClass(kClassName).CallStatic("StartPushService");
}
void IPushPluginAndroid::SetAlias(const std::string& alias) {
    if (OnAndroid()) java::AndroidJavaClass(kClassName).CallStatic("SetAlias", alias);
}
void IPushPluginAndroid::SetTags(const std::string& tags) {
    if (OnAndroid()) java::AndroidJavaClass(kClassName).CallStatic("SetTags", tags);
}
void IPushPluginAndroid::DeleteTag(const std::string& tag) {
    if (OnAndroid()) java::AndroidJavaClass(kClassName).CallStatic("DeleteTag", tag);
}

// Returned as the base type, so a plug-in for another platform is chosen by changing this function
// alone.
IPushPluginBase& IPush::mPlugin() {
    static IPushPluginAndroid plugin;
    return plugin;
}

void IPush::Awake() { mPlugin().StartService(); }
void IPush::SetAlias(const std::string& alias) { mPlugin().SetAlias(alias); }
void IPush::SetTags(const std::string& tags) { mPlugin().SetTags(tags); }
void IPush::DeleteTag(const std::string& tag) { mPlugin().DeleteTag(tag); }

}  // namespace Corlanix::IPush
