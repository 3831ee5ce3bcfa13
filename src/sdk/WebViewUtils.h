#pragma once
// The web-view wrapper and its web view, made on first use.
// Completed by the SDK bridges work: only the members used so far.

#include <memory>

class WebViewUtils {
public:
    static const std::shared_ptr<WebViewUtils>& Instance();

private:
    WebViewUtils() = default;
};
