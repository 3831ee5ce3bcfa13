#pragma once
// The error pop-ups for developers: a component on the root object's scene object (debug or
// local-hot-update mode). In debug mode it listens to the engine's log and shows every error
// and exception, one at a time, in a pop-up made from "UI/Reservation/Prefab/LogErrorWin"
// under the "ChildCamera" object and kept across scenes; later ones queue behind it. Messages
// that contain one of the dropped texts are never queued. Outside debug mode it never listens.
//
// A pop-up template that does not load is reported as a warning (never an error, which would
// come back here) and its entry dropped; later errors try again. Messages logged on other
// threads are handed to the main thread first. Main thread only otherwise.

#include <deque>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Template.h"
#include "widgets/SceneRef.h"

namespace uikit {
class UILabel;
}

class LogManager : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "LogManager";
    std::string TypeName() const override { return std::string(kTypeName); }

    static constexpr const char* path = "UI/Reservation/Prefab/LogErrorWin";

    struct LogInfo {
        std::string condition;
        std::string stackTrace;
        engine::LogType type = engine::LogType::Error;
    };

    // The engine log's listener.
    void LogHandler(const std::string& condition, const std::string& stackTrace, engine::LogType type);
    // Opens the next pop-up when none is open.
    void ShowLog();
    void ShowNextLog();
    // Drops the queued errors; no pop-up counts as open.
    void Clear();
    // The pop-up is closed (by its view).
    void OnViewClosed();

    bool isHanding() const { return isHanding_; }
    const std::deque<LogInfo>& queueInfos() const { return queueInfos_; }
    bool listening() const { return handler_ != 0; }
    // The text a pop-up shows for an entry.
    static std::string TextOf(const LogInfo& info);
    // Whether a message is one of those never shown.
    static bool IsDropped(std::string_view condition);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    bool isHanding_ = false;
    bool opening_ = false;
    std::deque<LogInfo> queueInfos_;
    int handler_ = 0;
};

// The pop-up's component: the label and the three buttons' handlers (the template wires the
// buttons to "OnClickClipboard", "OnClickClear" and "OnClickClose" by name).
class LogView : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "LogView";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override;
    // {"errorTex": {"$ref": "ErrorTex", "component": "UILabel"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;
    void OnMessage(std::string_view method, const std::string& arg) override;

    SceneRef<uikit::UILabel> errorTex;
    SceneRef<LogManager> manager;

    void SetText(const std::string& text);
    void OnClickClose();
    void OnClickClear();
    void OnClickClipboard();

    static void RegisterComponent();
};
