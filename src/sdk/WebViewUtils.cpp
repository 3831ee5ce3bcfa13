/*
 * Keeps one web view ready and shows or hides it on request. Both the host object and the view are
 * held by weak pointers, so EnsureWebView can notice that either has gone and rebuild just what is
 * needed before ShowWeb uses it.
 */
#include "sdk/WebViewUtils.h"

#include "engine/Input.h"
#include "engine/Object.h"
#include "engine/Scene.h"

namespace {

engine::Rect FullScreen() {
    return engine::Rect{0.0f, 0.0f, static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height())};
}

}  // namespace

const std::shared_ptr<WebViewUtils>& WebViewUtils::Instance() {
    static std::shared_ptr<WebViewUtils> instance;
    if (!instance) instance = std::shared_ptr<WebViewUtils>(new WebViewUtils());
    instance->EnsureWebView();
    return instance;
}

engine::GameObject* WebViewUtils::webViewObject() const {
    auto object = webViewObject_.lock();
    // A locked pointer is not enough: the object may be destroyed in the engine while still
    // referenced, so IsAlive is asked as well.
    return engine::Object::IsAlive(object.get()) ? object.get() : nullptr;
}

services::WebView* WebViewUtils::curWebView() const {
    auto view = curWebView_.lock();
    return engine::Object::IsAlive(view.get()) ? view.get() : nullptr;
}

void WebViewUtils::EnsureWebView() {
    if (webViewObject() == nullptr) {
        auto object = engine::GameObject::Create(kObjectName);
        engine::DontDestroyOnLoad(object.get());
        webViewObject_ = object;
        // Forgets a view of the former object, so the next test adds one to the new object.
        curWebView_.reset();
    }
    if (curWebView() == nullptr) {
        auto view = webViewObject()->AddComponent<services::WebView>();
        curWebView_ = view;
        services::WebView* raw = view.get();
        view->OnPageFinished.Add([](int, const std::string&) {});
        // The handler is stored in the view itself, so it captures a raw pointer; a shared one
        // would keep the view alive through its own handler.
        view->OnOrientationChanged.Add([raw](int, int) { raw->SetFrame(FullScreen()); });
        view->OnShouldClose.push_back([this, raw] { return CloseWebView(raw); });
        view->SetFrame(FullScreen());
    }
    // Applied on every call, to a kept view as well as a new one.
    services::WebView* view = curWebView();
    view->SetShowEmbeddedToolbar(false);
    view->SetToolbarPosition(services::WebViewToolbarPosition::Top);
    view->SetEmbeddedToolbarAnimated(false);
    view->SetToolbarAdjustInset(false);
}

void WebViewUtils::ShowWeb(const std::string& url, const std::optional<engine::Rect>& rect) {
    EnsureWebView();
    services::WebView* view = curWebView();
    // Without a rectangle the view's placement is left as it was.
    if (rect) view->SetReferenceRect(*rect);
    view->Load(url);
    view->Show(false, services::WebViewEdge::None, kDuration);
}

bool WebViewUtils::CloseWebView(services::WebView* /*webView*/) {
    if (services::WebView* view = curWebView()) view->Hide(false, services::WebViewEdge::None, kDuration);
    return true;
}
