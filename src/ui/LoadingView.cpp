/*
 * Shows the start-up progress and the notes of a hot update. While enabled, the view is driven by
 * three events: progress reports set the text and the bar, the open event loads and fills the
 * notes panel, and the ready event either hides that panel or offers its confirm button. The
 * choice hangs on stayOnUpdatePanel, which the stop button sets. The parts of the notes panel are
 * plain pointers into one instance, found together in EnsureUpdateTextLoaded and cleared together
 * in ForgetUpdateText. The notes are cut to a vertex budget before they are split into rows.
 */
#include "ui/LoadingView.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/AppData.h"
#include "core/Logger.h"
#include "core/RootServices.h"
#include "core/RadavConst.h"
#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "hotupdate/ResourceManager.h"
#include "hotupdate/UpdateManager.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Events.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace {

// The object at a path under root without the missing-part message (optional parts).
engine::GameObject* Optional(engine::GameObject* root, std::string_view path) {
    // A null root gives null, so lookups can be chained without a check at each step.
    return root == nullptr ? nullptr : UITools::WalkPath(path, *root);
}

void SetActive(engine::GameObject* go, bool active) {
    // Null and destroyed objects are ignored, which lets callers pass optional parts unchecked.
    if (go != nullptr && engine::Object::IsAlive(go)) go->SetActive(active);
}

// The notes template (synchronous).
std::shared_ptr<engine::GameObject> LoadTemplate(const std::string& path) { return ResourceManager::getInstance().Load(path); }

// Byte length of the UTF-8 sequence that starts with lead.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // The high bits of the lead byte give the length: 0xC3 & 0xE0 is 0xC0, so two bytes; 0xE4 &
    // 0xF0 is 0xE0, so three.
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray byte counts alone
}

// Walks whole characters: the byte offset where `units` UTF-16 units end, never inside a
// character (a character that would cross the limit is left out). Also gives the text's total
// length in units when units is larger.
std::size_t OffsetOfUnits(const std::string& text, std::size_t units, std::size_t* totalUnits = nullptr) {
    std::size_t offset = 0;
    std::size_t counted = 0;
    std::size_t cut = std::string::npos;
    while (offset < text.size()) {
        // Capped at what is left, so a sequence broken off at the end of the text does not carry
        // the offset past it.
        const std::size_t length = std::min(SequenceLength(static_cast<unsigned char>(text[offset])), text.size() - offset);
        const std::size_t width = length == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
        // The cut is fixed once, while the loop runs on for the total. With units = 3, the text
        // "a", "é" and an emoji counts 1, then 2; the emoji needs 2 more, so the cut falls at byte
        // 3, before it, and the total is 4.
        if (cut == std::string::npos && counted + width > units) cut = offset;
        counted += width;
        offset += length;
    }
    if (totalUnits != nullptr) *totalUnits = counted;
    return cut == std::string::npos ? text.size() : cut;
}

}  // namespace

void LoadingView::RegisterComponent() { engine::ComponentFactory::Register<LoadingView>(std::string(kTypeName)); }

void LoadingView::Awake() {
    engine::GameObject* self = gameObject();
    progressTips = UITools::GetUIComponent<uikit::UILabel>("ContentPanel/Label", self);
    versionLabel = UITools::GetUIComponent<uikit::UILabel>("ContentPanel/Version", self);
    progressBar = UITools::GetUIComponent<uikit::UIProgressBar>("ContentPanel/Progress", self);
    progressThumb = Optional(self, "ContentPanel/Progress/Thumb");
    progressForeGround = UITools::GetGameObject("ContentPanel/Progress/Foreground", self);
    progressFinishgGround = Optional(self, "ContentPanel/Progress/Finishground");
    contentPanel = Optional(self, "ContentPanel");
    // Without channel data the label keeps the text it already has.
    if (versionLabel != nullptr && AppData::ChannelData()) versionLabel->set_text(RadavConst::GetClientVersionLabel());
}

void LoadingView::OnEnable() {
    // The three handlers capture this, so their tokens are kept for OnDisable, which must remove
    // them before the view goes away.
    progressToken_ = RootServices::updateProgress.Add(
        [this](const std::string& info, float progress, bool isDownload, const std::string& size,
               const std::string& speed) { UpdateInfoAndProgress(info, progress, isDownload, size, speed); });
    openToken_ = UpdateManager::OnHotUpdatePanelOpen.Add([this] { OpenHotUpdatePanel(); });
    finishedToken_ = UpdateManager::OnHotUpdateReadyForConfirm.Add([this] { OnHotUpdateDownloadFinished(); });
}

void LoadingView::OnDisable() {
    RootServices::updateProgress.Remove(progressToken_);
    UpdateManager::OnHotUpdatePanelOpen.Remove(openToken_);
    UpdateManager::OnHotUpdateReadyForConfirm.Remove(finishedToken_);
    progressToken_ = openToken_ = finishedToken_ = 0;
}

// ---- progress ---------------------------------------------------------------------------------

void LoadingView::UpdateInfoAndProgress(const std::string& info, float progress, bool isDownload,
                                        const std::string& sizeStr, const std::string& speedStr) {
    if (progressTips != nullptr) progressTips->set_text(info);
    if (progress >= 0.0f) {
        if (progressBar != nullptr) {
            progressBar->gameObject()->SetActive(true);
            progressBar->set_value(progress);
        }
        // From 99 % on, the finished ground replaces the foreground and the thumb; a view without
        // that optional part keeps its normal bar.
        if (static_cast<double>(progress) >= 0.99 && progressFinishgGround != nullptr) {
            SetActive(progressForeGround, false);
            SetActive(progressFinishgGround, true);
            SetActive(progressThumb, false);
        }
    } else if (progressBar != nullptr) {
        // Negative (or not a number): the text alone.
        progressBar->gameObject()->SetActive(false);
    }
    // Comes last because it overwrites the info text set above: "3 MB" with the speed "1 MB/s"
    // shows as "3 MB（1 MB/s）", and without a speed as "3 MB".
    if (isDownload && progressTips != nullptr) {
        progressTips->set_text(speedStr.empty() ? sizeStr : sizeStr + "（" + speedStr + "）");
    }
}

// ---- hot-update notes -------------------------------------------------------------------------

void LoadingView::OpenHotUpdatePanel() {
    if (!UpdateManager::NeedConfirmHotUpdate()) return;
    // Each opening starts without the wish to stay; only the stop button sets these two flags
    // again.
    stayOnUpdatePanel = false;
    UpdateManager::StayAfterHotUpdate = false;
    if (!EnsureUpdateTextLoaded()) {
        Logger::Warning("LoadingView UpdateText UI missing on open.");
        return;
    }
    FillHotUpdateLines();
    SetActive(UpdateText, true);
    // Confirming makes sense only after a stop and a finished download, so at first just the stop
    // button is offered.
    SetConfirmVisible(false);
    SetStopVisible(true);
}

bool LoadingView::EnsureUpdateTextLoaded() {
    if (UpdateText == nullptr || !engine::Object::IsAlive(UpdateText)) {
        // The other pointers lead into the same lost instance, so they are dropped along with it
        // before a new one is loaded.
        ForgetUpdateText();
        const std::string path = RadavConst::UpdateTextPath();
        std::shared_ptr<engine::GameObject> tmpl;
        try {
            tmpl = LoadTemplate(path);
        } catch (const std::exception& e) {
            // An exception leaves tmpl null, so it ends in the same failure return as a template
            // that was not found.
            Logger::Error(std::string("UpdateText prefab unreadable: ") + e.what());
        }
        if (!tmpl) {
            Logger::Error(fmt::format("UpdateText prefab load failed: {0}", path));
            return false;
        }
        engine::GameObject* parent = contentPanel != nullptr && engine::Object::IsAlive(contentPanel) ? contentPanel : gameObject();
        UpdateText = engine::Instantiate(*tmpl, parent).get();
        mainNode = Optional(UpdateText, "Main");
        openBtn = Optional(UpdateText, "OpenBtn");
        if (engine::GameObject* table = Optional(UpdateText, "Main/Scroll View/Table")) {
            if (auto t = table->GetComponent<uikit::UITable>()) textTable = t.get();
        }
        if (engine::GameObject* line = Optional(UpdateText, "Main/Scroll View/Table/Label")) {
            if (auto l = line->GetComponent<uikit::UILabel>()) labelItem = l.get();
        }
        confirmBtn = Optional(UpdateText, "Main/ConfirmBtn");
        stopBtn = Optional(UpdateText, "Main/StopBtn");

        // This label is the pattern for the rows: it stays hidden and FillHotUpdateLines clones
        // it.
        if (labelItem != nullptr) labelItem->gameObject()->SetActive(false);
        auto bind = [](engine::GameObject* button, std::function<void(engine::GameObject*)> handler) {
            auto listener = uikit::UIEventListener::Get(*button);
            // Cleared first, so that a click runs this one handler and none that was there before.
            listener->onClick.Clear();
            listener->onClick.Add(std::move(handler));
        };
        if (confirmBtn != nullptr) bind(confirmBtn, [this](engine::GameObject* go) { OnConfirmHotUpdate(go); });
        // Stopping makes the update wait for OnConfirmHotUpdate, so without a confirm button the
        // stop button is left unbound; otherwise the player could not go on.
        if (stopBtn != nullptr && confirmBtn != nullptr) {
            bind(stopBtn, [this](engine::GameObject* go) { OnStopHotUpdate(go); });
        }
        if (openBtn != nullptr) bind(openBtn, [this](engine::GameObject* go) { OnOpenHotUpdateMain(go); });
        SetActive(mainNode, false);
        UpdateText->SetActive(false);
    }
    // Also evaluated when the instance already exists, so a panel lacking its table or row label
    // is refused at each opening.
    return textTable != nullptr && labelItem != nullptr;
}

void LoadingView::FillHotUpdateLines() {
    if (textTable == nullptr || labelItem == nullptr) return;
    engine::GameObject* table = textTable->gameObject();
    // Runs backwards, so that a child leaving the table cannot shift the indices still to be
    // visited.
    for (int i = table->childCount() - 1; i >= 0; --i) {
        engine::GameObject* child = table->GetChild(i);
        // The pattern row sits in the same table and has to survive for the cloning below.
        if (child == labelItem->gameObject()) continue;
        child->SetActive(false);  // out of the layout now, gone at the end of the frame
        engine::Destroy(child);
    }
    const auto& lines = UpdateManager::HotUpdateLines;
    if (lines.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    // Cut while still joined, so that the limit covers all rows together and not each one by
    // itself.
    const std::string text = TruncateTextForUILabel(joined, labelItem);
    std::size_t start = 0;
    // Ends after the piece that has no line break behind it, so the last row is included. Empty
    // pieces are kept: "a\n\nb" gives three rows, the middle one blank.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        engine::GameObject* line = UITools::CloneGameObject(labelItem->gameObject(), table, "Line");
        // The pattern is inactive, so its clone has to be switched on.
        line->SetActive(true);
        if (auto label = line->GetComponent<uikit::UILabel>()) label->set_text(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    textTable->Reposition();
}

void LoadingView::SetConfirmVisible(bool visible) { SetActive(confirmBtn, visible); }
void LoadingView::SetStopVisible(bool visible) { SetActive(stopBtn, visible); }

void LoadingView::OnOpenHotUpdateMain(engine::GameObject* /*go*/) {
    if (mainNode == nullptr) return;
    SetActive(mainNode, true);
    SetActive(openBtn, false);
    if (textTable != nullptr) textTable->Reposition();
}

void LoadingView::OnStopHotUpdate(engine::GameObject* /*go*/) {
    stayOnUpdatePanel = true;
    UpdateManager::StayAfterHotUpdate = true;
    SetStopVisible(false);
    // If the download has already ended, confirming is possible at once; otherwise
    // OnHotUpdateDownloadFinished shows the button later.
    SetConfirmVisible(UpdateManager::IsHotUpdateDownloadFinished);
}

void LoadingView::OnHotUpdateDownloadFinished() {
    if (!UpdateManager::NeedConfirmHotUpdate()) return;
    // After a stop the panel stays open and waits for the player; without one it closes by itself.
    if (stayOnUpdatePanel) {
        SetStopVisible(false);
        SetConfirmVisible(true);
    } else {
        SetActive(UpdateText, false);
    }
}

void LoadingView::OnConfirmHotUpdate(engine::GameObject* /*go*/) {
    // A click counts only after a stop and once the download is complete, so the update cannot be
    // continued too early.
    if (!stayOnUpdatePanel || !UpdateManager::IsHotUpdateDownloadFinished) return;
    if (UpdateText != nullptr && engine::Object::IsAlive(UpdateText)) {
        UpdateText->SetActive(false);
        engine::Destroy(UpdateText);
    }
    // Clears the pointers into the destroyed instance, so the next opening loads a fresh one. The
    // view's state is settled before the update manager takes over below.
    ForgetUpdateText();
    stayOnUpdatePanel = false;
    UpdateManager::getInstance().ContinueAfterHotUpdateConfirm();
}

void LoadingView::ForgetUpdateText() {
    UpdateText = nullptr;
    mainNode = nullptr;
    openBtn = nullptr;
    textTable = nullptr;
    labelItem = nullptr;
    confirmBtn = nullptr;
    stopBtn = nullptr;
}

// ---- truncation -------------------------------------------------------------------------------

int LoadingView::GetLabelQuadsPerCharacter(const uikit::UILabel* label) {
    if (label == nullptr) return 1;
    // Counts the glyph itself plus its copies: one for a shadow, four for an outline and eight for
    // the wider outline.
    switch (label->effectStyle) {
        case uikit::UILabel::Effect::Shadow:
            return 2;
        case uikit::UILabel::Effect::Outline:
            return 5;
        case uikit::UILabel::Effect::Outline8:
            return 9;
        default:
            return 1;
    }
}

int LoadingView::CountTextLines(const std::string& text) {
    if (text.empty()) return 0;
    // Counts line breaks plus one, so "a\nb" is 2 and a trailing break adds an empty line.
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string LoadingView::TruncateTextForUILabel(const std::string& text, const uikit::UILabel* label) {
    return TruncateText(text, label != nullptr ? GetLabelQuadsPerCharacter(label) : 1);
}

std::string LoadingView::TruncateText(const std::string& text, int quadsPerCharacter) {
    if (text.empty()) return text;
    const int q = quadsPerCharacter >= 1 ? quadsPerCharacter : 1;
    // Characters that fit the vertex budget: an outline with q = 5 leaves about a fifth of what a
    // plain label may hold. The minimum of 64 keeps limit - 32 below positive, and a q of at least
    // 1 rules out a division by zero.
    const int limit = std::max(UIMaxVerts / (UIVertsPerGlyph * q), 64);
    std::size_t totalUnits = 0;
    OffsetOfUnits(text, static_cast<std::size_t>(limit), &totalUnits);
    if (totalUnits <= static_cast<std::size_t>(limit)) return text;

    // Leaves 32 units free for the closing "... (+N)" line.
    std::size_t kept = OffsetOfUnits(text, static_cast<std::size_t>(limit - 32));
    // Moves the cut back to the last line break before it, so that no line is shown in part.
    // Without a break, or with one only at offset 0, the cut stays inside the line, as moving it
    // would leave nothing.
    const std::size_t lastBreak = text.rfind('\n', kept == 0 ? 0 : kept - 1);
    if (lastBreak != std::string::npos && lastBreak > 0 && lastBreak < kept) kept = lastBreak;
    std::string piece = text.substr(0, kept);

    std::size_t i = kept;
    // The break at the cut belongs to the last line shown and is skipped. With "\nline4\nline5"
    // left over, "line4\nline5" counts as 2 and the text ends in "... (+2)"; a line cut in the
    // middle counts its rest as one.
    if (i < text.size() && text[i] == '\n') ++i;
    if (i >= text.size()) return piece;
    return piece + fmt::format("\n... (+{0})", CountTextLines(text.substr(i)));
}
