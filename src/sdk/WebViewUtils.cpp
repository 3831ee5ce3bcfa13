#include "sdk/WebViewUtils.h"

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
const std::shared_ptr<WebViewUtils>& WebViewUtils::Instance() {
    static std::shared_ptr<WebViewUtils> instance;
    Corlanix::RadavClientTrace::Record("WebViewUtils.Instance");
    if (!instance) instance = std::shared_ptr<WebViewUtils>(new WebViewUtils());
    return instance;
}
