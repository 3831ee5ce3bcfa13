#include "sdk/NativeToolkit.h"

#include "core/RadavClientTrace.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

// Completed by the SDK bridges work: only the members used so far.
// Until the Java bridge exists, the Android answers come from the start-up trace (0 / false when
// none is scripted).

namespace {
std::weak_ptr<NativeToolkit> g_instance;
}

NativeToolkit* NativeToolkit::Instance() {
    if (auto existing = g_instance.lock(); existing && engine::Object::IsAlive(existing.get())) return existing.get();
    auto object = engine::GameObject::Create(std::string(kTypeName));
    auto component = object->AddComponent<NativeToolkit>();
    g_instance = component;
    return component.get();
}

int NativeToolkit::GetAPILevel() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return 0;
    return Corlanix::RadavClientTrace::Call("NativeToolkit.GetAPILevel", 0);
}

bool NativeToolkit::FixAndroidOCrash() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return false;
    return Corlanix::RadavClientTrace::Call("NativeToolkit.FixAndroidOCrash", 0) != 0;
}

void NativeToolkit::InstallApk(const std::string& path) {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return;
    Corlanix::RadavClientTrace::Record("NativeToolkit.InstallApk:" + path);
}
