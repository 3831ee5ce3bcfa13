#pragma once
// The component of the loading screen (RadavConst::LoadingViewPath()), which the root object
// puts up at start. It shows the client version label, a status text and a progress bar fed by
// the root object's loading-progress delegate, and, during a data update that needs
// confirmation, a panel of hot-update notes (RadavConst::UpdateTextPath()) with Open, Stop and
// Confirm buttons that lets a developer hold the app on the notes after the download.
//
// Parts, by child path under the view: "ContentPanel/Label" (status), "ContentPanel/Version",
// "ContentPanel/Progress" (progress bar) with "Thumb" (optional), "Foreground" and
// "Finishground" (optional), "ContentPanel" (optional). Under the notes panel: "Main",
// "OpenBtn", "Main/Scroll View/Table" with its template line "Label", "Main/ConfirmBtn",
// "Main/StopBtn".
//
// Progress rules: a negative progress shows the text without the bar; 0 to 1 fills the bar, and
// from 0.99 on the finish fill replaces the normal one (for good); a download shows the size
// text with the speed in full-width parentheses in place of the text. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"

namespace engine {
class GameObject;
}
namespace uikit {
class UILabel;
class UIProgressBar;
class UITable;
}  // namespace uikit

class LoadingView : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "LoadingView";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    static void RegisterComponent();

    static constexpr int UIMaxVerts = 60000;
    static constexpr int UIVertsPerGlyph = 4;

    // The loading-progress handler (RootServices::UpdateProgress).
    void UpdateInfoAndProgress(const std::string& info, float progress, bool isDownload, const std::string& sizeStr,
                               const std::string& speedStr);

    // The update manager's events: a data update that needs confirmation starts downloading;
    // its download has finished.
    void OpenHotUpdatePanel();
    void OnHotUpdateDownloadFinished();
    // Click handlers of Open, Stop and Confirm.
    void OnOpenHotUpdateMain(engine::GameObject* go);
    void OnStopHotUpdate(engine::GameObject* go);
    void OnConfirmHotUpdate(engine::GameObject* go);

    bool EnsureUpdateTextLoaded();
    void FillHotUpdateLines();
    void SetConfirmVisible(bool visible);
    void SetStopVisible(bool visible);

    // Keeps one label under the vertex limit: at most 60000 / (4 x quads per character)
    // characters (at least 64, counted in UTF-16 units); a longer text is cut at its last line
    // break before limit - 32 characters, never inside a character, and ends with
    // "\n... (+N)", N the number of lines dropped.
    static std::string TruncateTextForUILabel(const std::string& text, const uikit::UILabel* label);
    static std::string TruncateText(const std::string& text, int quadsPerCharacter);
    // Quads one character of the label makes: 1, plus 1 for a shadow, 4 for an outline, 8 for
    // an eight-way outline.
    static int GetLabelQuadsPerCharacter(const uikit::UILabel* label);
    // 0 for an empty text, else 1 plus its line breaks.
    static int CountTextLines(const std::string& text);

    // Parts of the loading screen.
    uikit::UILabel* progressTips = nullptr;
    uikit::UILabel* versionLabel = nullptr;
    uikit::UIProgressBar* progressBar = nullptr;
    engine::GameObject* progressThumb = nullptr;
    engine::GameObject* progressForeGround = nullptr;
    engine::GameObject* progressFinishgGround = nullptr;
    engine::GameObject* contentPanel = nullptr;
    // The notes panel and its parts (absent until first needed).
    engine::GameObject* UpdateText = nullptr;
    engine::GameObject* mainNode = nullptr;
    engine::GameObject* openBtn = nullptr;
    uikit::UITable* textTable = nullptr;
    uikit::UILabel* labelItem = nullptr;
    engine::GameObject* confirmBtn = nullptr;
    engine::GameObject* stopBtn = nullptr;
    bool stayOnUpdatePanel = false;

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    void ForgetUpdateText();

    std::uint64_t progressToken_ = 0;
    std::uint64_t openToken_ = 0;
    std::uint64_t finishedToken_ = 0;
};
