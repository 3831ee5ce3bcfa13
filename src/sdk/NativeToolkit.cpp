#include "sdk/NativeToolkit.h"

#include "core/RadavClientTrace.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

// Completed by the SDK bridges work: only the members used so far.
// Until the Java bridge exists, the Android answers come from the start-up trace (0 / false when
// none is scripted).

namespace {
engine::GameObject* g_object = nullptr;
}

NativeToolkit* NativeToolkit::Instance() {
    if (engine::Object::IsAlive(g_object)) {
        if (auto existing = g_object->GetComponent<NativeToolkit>()) return existing.get();
    }
    auto object = engine::GameObject::Create(std::string(kTypeName));
    g_object = object.get();
    return object->AddComponent<NativeToolkit>().get();
}

int NativeToolkit::GetAPILevel() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return 0;
    return Corlanix::RadavClientTrace::Call("NativeToolkit.GetAPILevel", 0);
}

bool NativeToolkit::FixAndroidOCrash() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return false;
    return Corlanix::RadavClientTrace::Call("NativeToolkit.FixAndroidOCrash", 0) != 0;
}
