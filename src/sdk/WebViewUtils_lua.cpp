// The scripts' view of the in-app web view.

#include <optional>

#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/SDKMgr_lua.h"
#include "sdk/WebViewUtils.h"

void BindWebViewUtilsLua(lua::State& state) {
    lua::Class<WebViewUtils>(state, "WebViewUtils")
        .StaticProperty("Instance", [] { return WebViewUtils::Instance(); })
        // rect: nil, or {x =, y =, width =, height =} in screen pixels.
        .Method<&WebViewUtils::ShowWeb>("ShowWeb")
        .Method("CloseWebView", [](WebViewUtils& self) { return self.CloseWebView(nullptr); })
        .Method("CloseWebView", [](WebViewUtils& self, lua::Ref) { return self.CloseWebView(nullptr); });
}
