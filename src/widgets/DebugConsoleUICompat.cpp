/*
 * Update asks ShouldBlockUI each frame and passes a changed answer to the toolkit's global input
 * switch, remembering it in appliedIgnore_. That flag is also what tells RestoreUI whether this
 * component has anything to undo.
 */
#include "widgets/DebugConsoleUICompat.h"

#include "engine/DebugConsole.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "uikit/Controls.h"

namespace {

// Shared by every pointer test, so a frame allocates nothing.
std::vector<engine::ui::RaycastResult>& RaycastResults() {
    // Built once on first use with room for 8 hits; clearing it between tests keeps the capacity.
    static std::vector<engine::ui::RaycastResult> results = [] {
        std::vector<engine::ui::RaycastResult> r;
        r.reserve(8);
        return r;
    }();
    return results;
}

}  // namespace

void DebugConsoleUICompat::Awake() {
    if (auto canvas = gameObject()->GetComponent<engine::ui::Canvas>()) {
        canvas->renderMode = engine::ui::RenderMode::ScreenSpaceOverlay;
        canvas->set_sortingOrder(kTopSortingOrder);
    }
}

// An open log window settles the answer, so the raycast is not run then.
bool DebugConsoleUICompat::ShouldBlockUI() {
    if (engine::DebugConsoleManager* console = engine::DebugConsoleManager::Instance();
        console != nullptr && console->IsLogWindowVisible()) {
        return true;
    }
    return IsPointerOverEngineUI();
}

bool DebugConsoleUICompat::IsPointerOverEngineUI() {
    engine::ui::EventSystem* events = engine::ui::EventSystem::current();
    // Without a touch there is no GetTouch(0) to read, so the test must come before the raycast.
    if (events == nullptr || engine::Input::touchCount() == 0) return false;
    auto& results = RaycastResults();
    results.clear();
    events->RaycastAll(engine::ui::PointerEventData{engine::Input::GetTouch(0).position, 0}, results);
    return !results.empty();
}

void DebugConsoleUICompat::Update() {
    const bool block = ShouldBlockUI();
    if (block == appliedIgnore_) return;
    uikit::UICamera::set_ignoreAllEvents(block);
    appliedIgnore_ = block;
}

// Runs on both disabling and destruction; the cleared flag makes the second call do nothing, so it
// cannot overwrite a later setting.
void DebugConsoleUICompat::RestoreUI() {
    if (!appliedIgnore_) return;
    uikit::UICamera::set_ignoreAllEvents(false);
    appliedIgnore_ = false;
}

void DebugConsoleUICompat::OnDisable() { RestoreUI(); }

void DebugConsoleUICompat::OnDestroy() { RestoreUI(); }
