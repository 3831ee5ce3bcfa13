/*
 * Turns logged errors and exceptions into pop-ups shown one after another. The log listener
 * installed in Awake filters by type and passes entries to LogHandler, which queues them and opens
 * the first at once when nothing is showing. A pop-up's view holds a reference back to the
 * manager, and closing it is what pulls the next entry from the queue. Two flags guard this cycle:
 * one for a pop-up on screen, one for a pop-up being built.
 */
#include "ui/LogManager.h"

#include <stdexcept>
#include <utility>

#include "core/AppConst.h"
#include "engine/Clipboard.h"
#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "ui/IMO.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace {

constexpr std::string_view kDropped[] = {"下载头像失败", "HeardBeatUpdate", "下载分享配置信息失败", "AddData error",
                                         "error[TCP]send packet error"};

}  // namespace

void LogManager::Awake() {
    if (!ScriptFramework::AppConst::DebugMode()) return;
    SceneRef<LogManager> self(this);
    // The listener reaches the manager through a reference it tests on each use, so a message
    // posted from another thread does nothing if the manager is gone when it runs.
    handler_ = engine::Debug::AddMessageHandler(
        [self](engine::LogType type, const std::string& message, const std::string& stackTrace) {
            if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
            if (engine::Engine::IsMainThread()) {
                if (LogManager* m = self.get()) m->LogHandler(message, stackTrace, type);
                return;
            }
            // Off the main thread the message needs the engine's post queue; before the engine has
            // started it is dropped.
            if (!engine::Engine::IsStarted()) return;
            engine::Engine::Get().Post([self, type, message, stackTrace] {
                if (LogManager* m = self.get()) m->LogHandler(message, stackTrace, type);
            });
        });
}

void LogManager::OnDestroy() {
    if (handler_ != 0) engine::Debug::RemoveMessageHandler(handler_);
    handler_ = 0;
}

// Matches by case-sensitive substring, so a listed text suppresses any message containing it,
// whatever stands around it.
bool LogManager::IsDropped(std::string_view condition) {
    for (std::string_view text : kDropped) {
        if (condition.find(text) != std::string_view::npos) return true;
    }
    return false;
}

void LogManager::LogHandler(const std::string& condition, const std::string& stackTrace, engine::LogType type) {
    if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
    if (IsDropped(condition)) return;
    queueInfos_.push_back({condition, stackTrace, type});
    if (!isHanding_) ShowNextLog();
}

void LogManager::ShowLog() {
    if (!isHanding_) ShowNextLog();
}

// Puts a heading, the message and the stack trace in blocks parted by blank lines, then erases
// each mark found. The search resumes at the erased position, so "[C]: [C]: x" becomes "x".
std::string LogManager::TextOf(const LogInfo& info) {
    std::string text = info.type == engine::LogType::Exception ? "Exception" : "Error";
    text += "\n\n" + info.condition + "\n\n" + info.stackTrace;
    static constexpr std::string_view kMark = "[C]: ";
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) text.erase(at, kMark.size());
    return text;
}

void LogManager::ShowNextLog() {
    // A message logged while a pop-up is being made waits in the queue.
    if (queueInfos_.empty() || opening_) return;
    opening_ = true;
    // The entry leaves the queue before the template loads, so a failure loses this one entry and
    // cannot block those behind it.
    const LogInfo info = std::move(queueInfos_.front());
    queueInfos_.pop_front();
    std::shared_ptr<engine::GameObject> popup;
    try {
        auto prefab = engine::Resources::Load<engine::GameObject>(path);
        if (!prefab) throw std::runtime_error("not found");
        popup = engine::Instantiate(*prefab, IMO::ChildCamera());
    } catch (const std::exception& e) {
        opening_ = false;
        // LogHandler ignores warnings, so this report cannot queue another pop-up. The building
        // flag is already cleared, so later errors can try again.
        engine::Debug::LogWarning(std::string("LogManager: the pop-up \"") + path + "\" cannot be made: " + e.what());
        return;
    }
    popup->localScale = {1.0f, 1.0f, 1.0f};
    engine::DontDestroyOnLoad(popup.get());
    if (auto view = popup->GetComponent<LogView>()) {
        view->manager.set(this);
        view->SetText(TextOf(info));
    }
    isHanding_ = true;
    opening_ = false;
}

void LogManager::Clear() {
    queueInfos_.clear();
    isHanding_ = false;
}

// The flag must drop first, as it marks the slot as free for errors that arrive once the queue is
// empty.
void LogManager::OnViewClosed() {
    isHanding_ = false;
    ShowNextLog();
}

// ---- LogView ----

std::shared_ptr<engine::Component> LogView::Clone() const { return engine::CloneOf(*this); }

void LogView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto found = fields.find("errorTex"); found != fields.end()) {
        errorTex.set(context.ResolveComponent<uikit::UILabel>(*found));
    }
}

void LogView::RemapReferences(const engine::InstanceMap& map) { errorTex.set(map.Map(errorTex.get())); }

void LogView::OnMessage(std::string_view method, const std::string&) {
    if (method == "OnClickClose") {
        OnClickClose();
    } else if (method == "OnClickClear") {
        OnClickClear();
    } else if (method == "OnClickClipboard") {
        OnClickClipboard();
    }
}

void LogView::SetText(const std::string& text) {
    if (uikit::UILabel* label = errorTex.get()) label->set_text(text);
}

void LogView::OnClickClose() {
    engine::Destroy(gameObject());
    uikit::UICamera::set_ignoreAllEvents(false);
    if (LogManager* m = manager.get()) m->OnViewClosed();
}

// Unlike closing, this empties the queue: with three errors waiting, close shows the next one,
// while clear discards all three.
void LogView::OnClickClear() {
    engine::Destroy(gameObject());
    uikit::UICamera::set_ignoreAllEvents(false);
    if (LogManager* m = manager.get()) m->Clear();
}

void LogView::OnClickClipboard() {
    if (uikit::UILabel* label = errorTex.get()) engine::Clipboard::SetText(label->text());
}

void LogView::RegisterComponent() { engine::ComponentFactory::Register<LogView>(std::string(kTypeName)); }
