#pragma once
// The web-view package: an engine component that shows a web page over the game screen.
//
// The view has a frame in screen pixels (origin top left, as the package measures), or follows a
// reference rectangle (a rectangle of the UI, in the same pixels) once one is set; setting the
// frame again drops the reference. It loads one address at a time, shows and hides with a fade
// and an edge to slide from or to over a duration, and has an embedded toolbar. It raises three
// notices: page finished (status code, address), orientation changed (the new screen size) and
// should close (the user's back or close action; the view closes only when every handler answers
// true, and then removes itself, or its whole object in the CloseMode::RemoveObject mode).
//
// This build's package keeps all of that as state: nothing is drawn, pages are not fetched. A
// page finishes in a later frame (services::ServiceLoop) with the status tests set. Tests, or a
// device bridge, play the device (Rotate) and the user (UserClose). Main thread only.

#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Multicast.h"

namespace services {

enum class WebViewEdge { None, Top, Left, Bottom, Right };
enum class WebViewToolbarPosition { Top, Bottom };

struct WebViewToolbar {
    bool shown = false;
    WebViewToolbarPosition position = WebViewToolbarPosition::Bottom;
    bool animated = true;
    bool adjustInset = true;
};

// A show or hide as asked.
struct WebViewTransition {
    bool show = false;
    bool fade = false;
    WebViewEdge edge = WebViewEdge::None;
    float duration = 0.0f;
};

class WebView : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "UniWebView"; }

    // What the user's close does once the handlers agree.
    enum class CloseMode { RemoveComponent, RemoveObject };

    engine::Rect frame() const { return frame_; }
    void SetFrame(engine::Rect frame);
    const engine::Rect* referenceRect() const { return hasReference_ ? &reference_ : nullptr; }
    void SetReferenceRect(engine::Rect rect);
    // Where the view is on the screen: the reference rectangle when set, else the frame.
    engine::Rect shownRect() const { return hasReference_ ? reference_ : frame_; }

    // Loads url (replacing the page); the page finishes later with pageStatus.
    void Load(const std::string& url);
    const std::string& url() const { return url_; }
    int loads() const { return loads_; }
    int pageStatus = 200;

    void Show(bool fade, WebViewEdge edge, float duration);
    void Hide(bool fade, WebViewEdge edge, float duration);
    bool visible() const { return visible_; }
    const std::vector<WebViewTransition>& transitions() const { return transitions_; }

    void SetShowEmbeddedToolbar(bool shown);
    void SetToolbarPosition(WebViewToolbarPosition position);
    void SetEmbeddedToolbarAnimated(bool animated);
    void SetToolbarAdjustInset(bool adjust);
    const WebViewToolbar& toolbar() const { return toolbar_; }

    engine::Multicast<int, const std::string&> OnPageFinished;
    engine::Multicast<int, int> OnOrientationChanged;  // screen width, height
    // Each handler answers whether the view may close.
    std::vector<std::function<bool()>> OnShouldClose;

    // ---- the device and the user ----
    // The device turns: the screen takes the new size, then the orientation notice is raised.
    void Rotate(int screenWidth, int screenHeight);
    // The user's back or close action: asks the should-close handlers; when all agree (or there is
    // none), the view closes as mode says. Returns whether it closed.
    bool UserClose(CloseMode mode = CloseMode::RemoveComponent);

private:
    engine::Rect frame_;
    engine::Rect reference_;
    bool hasReference_ = false;
    std::string url_;
    int loads_ = 0;
    bool visible_ = false;
    std::vector<WebViewTransition> transitions_;
    WebViewToolbar toolbar_;
};

}  // namespace services
