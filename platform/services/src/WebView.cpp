/*
 * Keeps a web view's frame, toolbar, visibility and recent transitions as plain state, and reports
 * page loads and closing to its listeners. Load posts a task that announces the page as finished,
 * so the result comes after Load returns.
 */
#include "services/WebView.h"

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Object.h"
#include "engine/Scene.h"
#include "services/CallRecord.h"
#include "services/ServiceLoop.h"

namespace services {

void WebView::SetFrame(engine::Rect frame) {
    frame_ = frame;
    hasReference_ = false;
}

void WebView::SetReferenceRect(engine::Rect rect) {
    reference_ = rect;
    hasReference_ = true;
}

void WebView::Load(const std::string& url) {
    url_ = url;
    ++loads_;
    // The number identifies this load: if a second Load raises loads_ to 2 before the frame runs,
    // the task holding 1 stops and only the second page finishes.
    const int load = loads_;
    std::weak_ptr<engine::Object> self = weak_from_this();
    ServiceLoop::Post([self, load, url] {
        auto alive = self.lock();
        auto* view = static_cast<WebView*>(alive.get());
        // A page replaced by a later load, or a view gone meanwhile, finishes nothing.
        if (!engine::Object::IsAlive(view) || view->loads_ != load) return;
        view->OnPageFinished(view->pageStatus, url);
    });
}

void WebView::Show(bool fade, WebViewEdge edge, float duration) {
    visible_ = true;
    KeepLatest(transitions_, WebViewTransition{true, fade, edge, duration});
}

void WebView::Hide(bool fade, WebViewEdge edge, float duration) {
    visible_ = false;
    KeepLatest(transitions_, WebViewTransition{false, fade, edge, duration});
}

void WebView::SetShowEmbeddedToolbar(bool shown) { toolbar_.shown = shown; }
void WebView::SetToolbarPosition(WebViewToolbarPosition position) { toolbar_.position = position; }
void WebView::SetEmbeddedToolbarAnimated(bool animated) { toolbar_.animated = animated; }
void WebView::SetToolbarAdjustInset(bool adjust) { toolbar_.adjustInset = adjust; }

void WebView::Rotate(int screenWidth, int screenHeight) {
    engine::Screen::SetResolution(screenWidth, screenHeight);
    OnOrientationChanged(screenWidth, screenHeight);
}

bool WebView::UserClose(CloseMode mode) {
    // Iterating over a copy lets a handler add or remove handlers while it runs.
    const auto handlers = OnShouldClose;
    bool close = true;
    // The handler is called before close is tested, so every handler is asked even after one has
    // refused. One refusal keeps the view open; with no handlers it closes.
    for (const auto& handler : handlers) close = handler() && close;
    if (!close) return false;
    if (mode == CloseMode::RemoveObject) {
        engine::Destroy(gameObject());
    } else {
        engine::Destroy(this);
    }
    return true;
}

}  // namespace services
