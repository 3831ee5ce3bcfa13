// UITools: the small tools (particle colour, sprite flip, text and number functions, the debug
// text, list re-layouts, the link allow-list, the microphone answer, running a script chunk).

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/Fps.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/RadavConst.h"
#include "engine/Assets.h"
#include "engine/Permission.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "ui/SmallViews.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/AtomicObjectDragger.h"

namespace {

// ---- decimal rounding ----

// The largest magnitude a 96-bit decimal holds.
constexpr double kDecimalMax = 79228162514264337593543950335.0;

// x rounded to 15 significant digits, then floored (up = false) or ceiled (up = true) at the
// units, as a decimal would do it; the result converted back to a double.
double DecimalRound(double x, bool up, const char* function) {
    if (!std::isfinite(x)) {
        throw std::domain_error(std::string("UITools.") + function + ": " + (std::isnan(x) ? "NaN" : "an infinity") +
                                " has no decimal value");
    }
    if (std::fabs(x) > kDecimalMax) {
        throw std::domain_error(std::string("UITools.") + function + ": the number is too large for a decimal");
    }
    // A decimal keeps at most 28 places: anything smaller is 0.
    if (std::fabs(x) < 5e-29) return 0.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde±XX: 15 significant digits
    const bool negative = buf[0] == '-';
    const char* p = negative ? buf + 1 : buf;
    std::string digits;
    digits.push_back(p[0]);
    const char* e = p + 2;
    while (*e != 'e') digits.push_back(*e++);
    const int exponent = std::atoi(e + 1);
    // Whole part: the first exponent + 1 digits (padded with zeros); the rest is the fraction.
    std::string whole;
    bool fraction = false;
    if (exponent < 0) {
        whole = "0";
        fraction = digits.find_first_not_of('0') != std::string::npos;
    } else {
        const std::size_t n = static_cast<std::size_t>(exponent) + 1;
        whole = digits.substr(0, std::min(n, digits.size()));
        if (n > digits.size()) whole.append(n - digits.size(), '0');
        if (n < digits.size()) fraction = digits.find_first_not_of('0', n) != std::string::npos;
    }
    double value = std::strtod(whole.c_str(), nullptr);
    // Floor moves a negative number with a fraction away from zero, ceiling a positive one.
    if (fraction && negative != up) value += 1.0;
    return negative ? -value : value;
}

// ---- links ----

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// An absolute address: a scheme, "://", a host of letters, digits, '-' and '.' (optional port
// up to 65535), then a path, query and fragment without blanks, controls or characters that
// are never allowed in one. The scheme is given in lower case.
bool ParseAbsolute(std::string_view url, std::string& scheme) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    scheme.clear();
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')))) return false;
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    const std::size_t hostEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, hostEnd);
    if (const std::size_t port = authority.find(':'); port != std::string_view::npos) {
        const std::string_view digits = authority.substr(port + 1);
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::atoi(std::string(digits).c_str()) > 65535) return false;
        authority = authority.substr(0, port);
    }
    if (authority.empty()) return false;
    for (char ch : authority) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
    }
    if (hostEnd == std::string_view::npos) return true;
    for (char ch : rest.substr(hostEnd)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || std::string_view("<>\"{}|\\^`").find(ch) != std::string_view::npos) return false;
    }
    return true;
}

// The built-in chat-link prefixes (the settings keys carry the same values).
constexpr const char* kGroupLinkKey = "ChatGroupLinkPrefix";
constexpr const char* kDirectLinkKey = "ChatDirectLinkPrefix";
constexpr const char* kGroupLinkDefault = "https://chat.radav.example/group/";
constexpr const char* kDirectLinkDefault = "https://chat.radav.example/direct/";

std::vector<std::string>& UrlSet() {
    static std::vector<std::string> set;
    return set;
}

bool& UrlSetFilled() {
    static bool filled = false;
    return filled;
}

std::string SettingOr(const char* key, const char* fallback) {
    try {
        if (auto settings = engine::Resources::Load<engine::DataObject>(RadavConst::kSettingsPath)) {
            auto it = settings->fields().find(key);
            if (it != settings->fields().end() && it->is_string()) return it->get<std::string>();
        }
    } catch (const std::exception& e) {
        Logger::Warning(std::string("UITools.includeUrlSet: settings unreadable, built-in link prefixes: ") + e.what());
    }
    return fallback;
}

}  // namespace

// ---- particle colour, flip, texts and numbers ----

void UITools::SetParticleStartColor(engine::Object* particleSystem, float r, float g, float b, float a) {
    auto* ps = dynamic_cast<engine::ParticleSystem*>(particleSystem);
    if (ps == nullptr) {
        if (auto* go = dynamic_cast<engine::GameObject*>(particleSystem); engine::Object::IsAlive(go)) {
            ps = go->GetComponent<engine::ParticleSystem>().get();
        }
    }
    if (!engine::Object::IsAlive(ps)) return;
    ps->startColor = {r, g, b, a};
}

void UITools::UISetFlip(engine::GameObject* go, std::int32_t flip) {
    if (!engine::Object::IsAlive(go)) throw std::invalid_argument("UITools.UISetFlip: the object is absent");
    auto sprite = go->GetComponent<uikit::UISprite>();
    if (!sprite) return;
    if (flip < 0 || flip > 3) {
        throw std::invalid_argument("UITools.UISetFlip: the flip is 0 (none), 1 (horizontal), 2 (vertical) or 3 (both), not " +
                                    std::to_string(flip));
    }
    sprite->flip = static_cast<uikit::UISprite::Flip>(flip);
    sprite->MarkAsChanged();
}

bool UITools::IsNullOrWhiteSpace(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char c : *text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

double UITools::EngineMathFloor(double value) { return DecimalRound(value, false, "EngineMathFloor"); }
double UITools::EngineMathCeil(double value) { return DecimalRound(value, true, "EngineMathCeil"); }

// ---- debug text ----

std::string& UITools::debugString() {
    static std::string text;
    return text;
}

void UITools::UIDebugStringUpdate(const std::string& text) {
    debugString() = text;
    Fps::UpdateIPRegion(GetDebugData("IP"));
}

std::string UITools::GetDebugData(const std::string& dataKey) {
    // One pass over the text with a fixed amount of state: the debug text and the key come from
    // the scripts and may be of any length.
    const std::string& text = debugString();
    const std::string head = "\"" + dataKey + "\":";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t i = at + head.size();
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string::npos) break;  // no closing quote after here: no later match either
        return text.substr(i + 1, close - i - 1);
    }
    return {};
}

// ---- list re-layouts and the dragger ----

void UITools::ExecuteGridCurve(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) return;
    if (auto curve = go->GetComponent<GridCurve>()) curve->Execute();
}

void UITools::ResetWrapContent(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) return;
    auto wrap = go->GetComponent<uikit::UIWrapContent>();
    if (!wrap) throw std::invalid_argument("UITools.ResetWrapContent: \"" + go->name() + "\" has no UIWrapContent");
    wrap->SortBasedOnScrollMovement();
}

void UITools::SnapAtomicDragger(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) return;
    auto dragger = go->GetComponent<AtomicObjectDragger>();
    if (!dragger) throw std::invalid_argument("UITools.SnapAtomicDragger: \"" + go->name() + "\" has no AtomicObjectDragger");
    dragger->SnapNow();
}

// ---- links ----

const std::vector<std::string>& UITools::includeUrlSet() {
    if (!UrlSetFilled()) SetIncludeUrlSet({SettingOr(kGroupLinkKey, kGroupLinkDefault), SettingOr(kDirectLinkKey, kDirectLinkDefault)});
    return UrlSet();
}

void UITools::SetIncludeUrlSet(const std::vector<std::string>& prefixes) {
    UrlSetFilled() = true;
    UrlSet().clear();
    for (const std::string& p : prefixes) {
        if (p.size() <= 8 || !StartsWithIgnoringCase(p, "https://") || p.back() != '/') {
            Logger::Error("UITools.includeUrlSet: the link prefix \"" + p +
                          "\" is refused: it must start with \"https://\" and end with \"/\"");
            continue;
        }
        UrlSet().push_back(p);
    }
}

std::string UITools::IsAllowedJumpUrl(uikit::UILabel* label) {
    if (!engine::Object::IsAlive(label)) return {};
    const std::string url = label->GetUrlAtPosition(uikit::UICamera::lastWorldPosition());
    if (url.empty()) return {};
    bool allowed = false;
    for (const std::string& prefix : includeUrlSet()) allowed = allowed || StartsWithIgnoringCase(url, prefix);
    if (!allowed) return {};
    std::string scheme;
    if (!ParseAbsolute(url, scheme) || scheme != "https") return {};
    return url;
}

bool UITools::IsHasUserMicrophoneAuthorization() { return engine::HasUserAuthorization(engine::UserAuthorization::Microphone); }

void UITools::HotLoadLua(const std::string& luaStr) {
    std::string error;
    if (!LuaModule::EditorTryDoString(luaStr, error)) Logger::Error("UITools.HotLoadLua: " + error);
}
