#include "sdk/NativeUtils.h"

#include "java/Java.h"

#include "core/Logger.h"
#include "core/NativeModule.h"
#include "core/RadavClient.h"
#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.

namespace {
NativeUtils::Sink g_sink;
}

void NativeUtils::SetSink(Sink sink) { g_sink = std::move(sink); }

void NativeUtils::CallBackToLua(const nlohmann::json& data) {
    if (!data.is_object() || !data.contains("Method")) {
        Logger::Warning("NativeUtils.CallBackToLua: an event without \"Method\" is dropped");
        return;
    }
    const std::string json = data.dump();
    if (g_sink) {
        g_sink(json);
        return;
    }
    RadavClient* root = RadavClient::Instance();
    auto native = root ? root->FindModule<NativeModule>("NativeModule") : nullptr;
    if (!native) {
        Logger::Warning("NativeUtils.CallBackToLua: no native module for " + json);
        return;
    }
    // The name is known here: the native module need not read it back out of the text.
    const auto& method = data["Method"];
    if (method.is_string()) {
        native->NotifyHandle(method.get_ref<const std::string&>(), json);
    } else {
        native->NotifyHandle(json);
    }
}

void NativeUtils::OpenSysSetting() { Corlanix::RadavClientTrace::Record("NativeUtils.OpenSysSetting"); }

void NativeUtils::OpenAppDetailsSetting() { Corlanix::RadavClientTrace::Record("NativeUtils.OpenAppDetailsSetting"); }

std::int64_t NativeUtils::GetFreeDiskSpace() {
    return java::AndroidJavaClass("com.lumbrook.nativetoolkit.NativeToolKitCtr").CallStatic<std::int64_t>("GetFreeDiskSpace");
}
