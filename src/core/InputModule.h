#pragma once
// The module that polls keys and axes for the scripts each frame: a key released in the frame
// is dispatched with NativeModule::NullCallBack under the key name, an axis that is not 0 with
// NativeModule::FloatCallBack under the axis name and its value. Its registry (key and axis
// names as event types) is its own, separate from that of NativeModule. Main thread only.

#include <string>
#include <vector>

#include "core/ToolBaseModule.h"

class InputModule : public ToolBaseModule {
public:
    std::string Name() const override { return "InputModule"; }
    bool Initialize(Corlanix::IGameModuleManager& owner) override;
    // Drops the polled lists.
    void OnRelease() override;
    void OnUpdate(float deltaTime, float uncaleTime) override;

    // Polls key (once in the list) and registers luaEvtID under it.
    void RegisterKey(const std::string& key, const std::string& luaEvtID);
    // Removes luaEvtID from key; the key stays polled while other ids still listen on it.
    void RemoveKey(const std::string& key, const std::string& luaEvtID);
    // The same for axes.
    void ListenInputAxis(const std::string& key, const std::string& luaEvtID);
    void RemoveInputAxis(const std::string& key, const std::string& luaEvtID);

    const std::vector<std::string>& keyListenerList() const { return keyListenerList_; }
    const std::vector<std::string>& inputAxisKeyList() const { return inputAxisKeyList_; }

private:
    void StopPollingWhenUnheard(std::vector<std::string>& list, const std::string& key);

    std::vector<std::string> keyListenerList_;
    std::vector<std::string> inputAxisKeyList_;
};
