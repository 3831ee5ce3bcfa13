#pragma once
// The receiver of the platform's results, on its own scene object "SDKMgr": the app's Java side
// sends event texts (JSON objects whose "Method" names the event) to its AndroidNotifyHandle by
// message, and the system's own bridges call it directly; it hands them to the native module,
// which calls "LuaAPI.Native.OnNotify" once for every script handler id registered under the
// event's name. It hands textures (picked images) on the same way, lets the scripts register
// and remove handler ids, and once per frame delivers the share results that Java threads have
// queued (SDKForAndroid).
//
// Instance makes the object on first use. The object survives scene loads, so a Java result sent
// after a scene load still finds it; when it is destroyed the next use makes a new one.
// Main thread only (the Java side's messages arrive on the main thread through the engine).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"

class NativeModule;
namespace engine {
class Texture2D;
}

class SDKMgr : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "SDKMgr";
    std::string TypeName() const override { return std::string(kTypeName); }

    // The single component, made (with its object) on first use.
    static SDKMgr* Instance();

    // An event text to the native module's text entry; without the module the warning
    // "AndroidNotifyHandle :: not intit SDKMoudle ? notifyInfo = <text> " and the event is lost.
    void AndroidNotifyHandle(const std::string& jsonStr);
    // The same for a sender that wrote the text itself and knows the name its "Method" entry
    // holds as a non-empty text (NativeUtils.CallBackToLua): the native module dispatches under
    // that name without reading it back out of the text.
    void AndroidNotifyNamed(const std::string& method, const std::string& jsonStr);
    // A texture to the handlers registered under the name; nothing without the module or for a
    // missing or destroyed texture.
    void TextureNotifyHandle(const std::string& eventName, engine::Texture2D* tex);
    // No effect.
    void SetDebugLevel(int level);

    // The attribution service's callbacks: each writes one information line, nothing more.
    void didReceiveConversionData(const std::string& data);
    void didReceiveConversionDataWithError(const std::string& error);
    void onAppOpenAttribution(const std::string& result);
    void onAppOpenAttributionFailure(const std::string& error);

    // RegisterOperationType / RemoveOperationType of the module registered as "NativeModule"
    // (with their warnings for a repeated or unknown id); nothing while there is no such module.
    static void RegisterOperateType(const std::string& type, const std::string& id);
    static void RemoveOperateType(const std::string& type, const std::string& id);

protected:
    void Update() override;
    void OnDestroy() override;
    void OnMessage(std::string_view method, const std::string& arg) override;

private:
    std::shared_ptr<NativeModule> Module();
    std::weak_ptr<NativeModule> module_;
};
