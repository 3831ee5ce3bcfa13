#pragma once
// The in-app web view: one web-view component (services::WebView) on a scene object "WebViewHost"
// that survives scene loads, made with the instance and made again by ShowWeb when the package
// has closed the view (or removed its object). ShowWeb loads an address and shows it full screen,
// or inside a UI rectangle (in screen pixels, origin top left) from then on; a device rotation
// puts the view back to full screen. The user's close action hides the view and lets the package
// close it. Page-load errors are not reported. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "engine/GameObject.h"
#include "engine/Math.h"
#include "services/WebView.h"

class WebViewUtils {
public:
    static constexpr const char* kObjectName = "WebViewHost";
    static constexpr float kDuration = 0.4f;

    static const std::shared_ptr<WebViewUtils>& Instance();

    void ShowWeb(const std::string& url, const std::optional<engine::Rect>& rect);
    // Hides the current view (the argument is not used); true lets the package close it.
    bool CloseWebView(services::WebView* webView);

    engine::GameObject* webViewObject() const;
    services::WebView* curWebView() const;

private:
    WebViewUtils() = default;
    void EnsureWebView();

    std::weak_ptr<engine::GameObject> webViewObject_;
    std::weak_ptr<services::WebView> curWebView_;
};
