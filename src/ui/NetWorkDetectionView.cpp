/*
 * Runs a staged connection check in a coroutine and reports its outcome when the user ends the
 * dialog. Open instantiates the template, Awake finds the parts and wires the buttons, and Start
 * launches the check. Each stage appends to the label, records an entry in the shared result list
 * and decides which buttons appear. Retry, close and skip meet in End, which stops the check, adds
 * the button's name and hands the JSON to the HTTP client's subscribers.
 */
#include "ui/NetWorkDetectionView.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/CommonUtils.h"
#include "core/Localizable.h"
#include "core/RadavClientTrace.h"
#include "core/RadavConst.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "hotupdate/ResourceManager.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "sdk/FBToolKit.h"
#include "sdk/NativeUtils.h"
#include "ui/IMO.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

using Corlanix::Net::NetWorkUtils;

namespace {

constexpr const char* kDefaultReferenceHost = "www.google.com";
constexpr const char* kSettingsMember = "NetworkReferenceHost";

// An empty optional means no override was set. An override that is an empty string still counts
// and hides both the setting and the default.
std::optional<std::string>& ReferenceHostSetting() {
    static std::optional<std::string> host;
    return host;
}

// The traceroute component as templates carry it: Traceroute itself cannot be copied yet, and a
// template's components are copied into each instance.
// Completed by the network diagnosis work: Traceroute::Clone(); then Traceroute registers itself.
class TemplateTraceroute : public Corlanix::Net::Traceroute {
public:
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

// An empty text is blank too, since the search then finds no other character.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

void Show(uikit::UIButton* button, bool visible) {
    if (button != nullptr) button->gameObject()->SetActive(visible);
}

}  // namespace

void NetWorkDetectionView::Open(bool canSkip) {
    auto view = ResourceManager::getInstance().Load(RadavConst::NetDetectionViewPath());
    if (!view) throw std::runtime_error("OpenNetworkDetection: no template " + RadavConst::NetDetectionViewPath());
    engine::GameObject* root = IMO::UIRoot();
    auto instance = engine::Instantiate(*view, root);
    auto detection = instance->GetComponent<NetWorkDetectionView>();
    if (!detection) {
        // The instance already hangs under the UI root here, so it is removed before the throw.
        engine::DestroyImmediate(instance.get());
        throw std::runtime_error("OpenNetworkDetection: the template " + RadavConst::NetDetectionViewPath() +
                                 " has no NetWorkDetectionView");
    }
    instance->localPosition = engine::Vector3{0.0f, 0.0f, 0.0f};
    instance->localScale = engine::Vector3{1.0f, 1.0f, 1.0f};
    instance->SetActive(true);
    // Setting this after activation is early enough: the flag matters only when skip is requested,
    // which the check does after its first wait.
    detection->set_canSkip(canSkip);
}

void NetWorkDetectionView::RegisterComponent() {
    engine::ComponentFactory::Register<NetWorkDetectionView>(std::string(kTypeName));
    const std::string traceroute(Corlanix::Net::Traceroute::kTypeName);
    if (!engine::ComponentFactory::IsRegistered(traceroute)) {
        engine::ComponentFactory::Register<TemplateTraceroute>(traceroute);
    }
}

// Looks for the override first, then a non-empty string in the settings, then the default. A
// settings load that throws is logged as a warning and also ends at the default, so the check can
// go on.
std::string NetWorkDetectionView::ReferenceHost() {
    if (ReferenceHostSetting()) return *ReferenceHostSetting();
    try {
        if (auto settings = engine::Resources::Load<engine::DataObject>(RadavConst::kSettingsPath)) {
            const auto& fields = settings->fields();
            auto it = fields.find(kSettingsMember);
            if (it != fields.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
        }
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("NetWorkDetectionView: settings unreadable, default reference host: ") +
                                  e.what());
    }
    return kDefaultReferenceHost;
}

void NetWorkDetectionView::SetReferenceHost(std::string host) { ReferenceHostSetting() = std::move(host); }

void NetWorkDetectionView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "traceMaxHops", _traceMaxHops);
    context.Read(fields, "traceTimeoutMs", _traceTimeoutMs);
}

// The coloured marks are made once here, before Start launches the check that appends them to its
// lines.
void NetWorkDetectionView::Awake() {
    _sucStr = std::string("[00FF11]") + Localizable::Suc() + "[-]";
    _faildStr = std::string("[F81A00]") + Localizable::Faild() + "[-]";
    Init();
}

void NetWorkDetectionView::Init() {
    engine::GameObject* self = gameObject();
    _tipsContent = UITools::GetUIComponent<uikit::UILabel>("ContentLabel", self);
    _retryBtn = UITools::GetUIComponent<uikit::UIButton>("Btns/Confirm", self);
    _toSettingBtn = UITools::GetUIComponent<uikit::UIButton>("Btns/Cancel", self);
    _closeBtn = UITools::GetUIComponent<uikit::UIButton>("CloseBtn", self);
    _skipBtn = UITools::GetUIComponent<uikit::UIButton>("Btns/Skip", self);
    _btnsGrid = UITools::GetUIComponent<uikit::UIGrid>("Btns", self);
    _traceTargetIp = RadavConst::NewUpdateURLHost();
    if (_retryBtn != nullptr) _retryBtn->onClick.Add([this] { OnBtnRetry(); });
    if (_toSettingBtn != nullptr) _toSettingBtn->onClick.Add([this] { OnBtnToSetting(); });
    if (_closeBtn != nullptr) _closeBtn->onClick.Add([this] { OnBtnClose(); });
    if (_skipBtn != nullptr) _skipBtn->onClick.Add([this] { OnBtnSkip(); });
    // No verdict exists yet, so only the close button shows while the check runs.
    RefreshBtns(false, false, false);
}

void NetWorkDetectionView::Start() { StartCoroutine(CheckSequence()); }

// Skip needs both the caller's request and the dialog's permission, while close stays visible in
// every state. The grid is laid out last so that it works with the new visibility.
void NetWorkDetectionView::RefreshBtns(bool retryBtn, bool settingBtn, bool skipBtn) {
    Show(_retryBtn, retryBtn);
    Show(_toSettingBtn, settingBtn);
    Show(_skipBtn, skipBtn && _canSkip);
    Show(_closeBtn, true);
    if (_btnsGrid != nullptr) _btnsGrid->Reposition();
}

void NetWorkDetectionView::RefreshContent(const std::string& content) {
    if (_tipsContent != nullptr) _tipsContent->set_text(content);
}

// Setting a key again replaces its value in place, so the entry keeps its first position and the
// JSON order stays stable.
void NetWorkDetectionView::SetResult(const std::string& key, const std::string& value) {
    for (auto& entry : _resDic) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    _resDic.emplace_back(key, value);
}

std::string NetWorkDetectionView::ResultJson() const {
    // The ordered type keeps insertion order; the plain json type would sort the keys by name.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, value] : _resDic) json[key] = value;
    return json.dump();
}

void NetWorkDetectionView::TriggerCallBack() {
    auto client = Corlanix::Net::YarrowhallHttpClient::getInstance();
    if (client->ReceiveNetDetectionHandler.HasSubscribers()) client->ReceiveNetDetectionHandler(ResultJson());
}

// The order matters: the check is stopped so it adds nothing more, the button is recorded before
// the JSON is built, and the object is destroyed after the report. Closing right after a
// successful first stage gives {"network":"0","btn":"close"}.
void NetWorkDetectionView::End(const char* button) {
    if (_ended) return;  // one result per dialog
    _ended = true;
    StopAllCoroutines();
    SetResult("btn", button);
    TriggerCallBack();
    engine::Destroy(gameObject());
}

void NetWorkDetectionView::OnBtnRetry() { End("retry"); }
void NetWorkDetectionView::OnBtnClose() { End("close"); }
void NetWorkDetectionView::OnBtnSkip() { End("skip"); }

// Without a network it opens the system settings; with a network but neither host answering, the
// app's own settings page. The dialog stays open and no result is raised.
void NetWorkDetectionView::OnBtnToSetting() {
    if (!_isConnectedNetwork) {
        NativeUtils::OpenSysSetting();
    } else if (!_isConnectedServer && !_isConnectedGoogle) {
        NativeUtils::OpenAppDetailsSetting();
    }
}

// The pointer is cached, but looked up again once the component it names is no longer alive. The
// result is null when the object carries none.
Corlanix::Net::Traceroute* NetWorkDetectionView::TracerouteComponent() {
    if (_traceroute == nullptr || !engine::Object::IsAlive(_traceroute)) {
        auto component = gameObject()->GetComponent<Corlanix::Net::Traceroute>();
        _traceroute = component.get();
    }
    return _traceroute;
}

// Stops at the first stage that explains the state: no network, server reachable, only the
// reference host reachable, or neither. Past the network stage the buttons appear only after the
// traceroute has finished.
engine::Routine NetWorkDetectionView::CheckSequence() {
    RefreshContent(std::string("[DC8A4C]") + Localizable::WaitingTips() + "[-]");
    co_await engine::WaitForSeconds{0.1f};

    _isConnectedNetwork = NetWorkUtils::IsConnectedNetwork();
    SetResult("network", _isConnectedNetwork ? "0" : "-1");
    std::string log = std::string("[DC8A4C]") + Localizable::NetworkReachable() + "..." + (_isConnectedNetwork ? _sucStr : _faildStr) + "\n";
    if (!_isConnectedNetwork) {
        RefreshBtns(false, true, false);
        log += std::string("\n[F81A00]") + Localizable::NoNetWorkTips() + "[-]";
        RefreshContent(log);
        co_return;
    }
    RefreshContent(log);

    int time = -1;
    std::string error;
    // Captures the coroutine's own locals by reference; they live in its frame and so outlast the
    // suspension during each ping.
    auto answer = [&time, &error](int t, const std::string& e) {
        time = t;
        error = e;
    };
    co_await NetWorkUtils::PingCheck(RadavConst::NewUpdateURLHost(), answer);
    _isConnectedServer = time >= 0;  // a round trip of 0 ms is an answer too
    log += std::string(Localizable::ServerReachable()) + "..." + (_isConnectedServer ? _sucStr : _faildStr) + "\n";
    RefreshContent(log);
    // A successful ping stores its time as text, so 35 ms becomes "35"; a failed one stores the
    // error message instead.
    SetResult("server", _isConnectedServer ? std::to_string(time) : error);

    auto traced = std::make_shared<std::string>();
    if (_isConnectedServer) {
        co_await AppendTracerouteResult(traced);
        log = *traced;
        RefreshBtns(true, false, false);
        co_return;
    }

    // Both values are reset so that the server's ping error cannot end up under the reference
    // host's entry.
    time = -1;
    error.clear();
    co_await NetWorkUtils::PingCheck(ReferenceHost(), answer);
    _isConnectedGoogle = time >= 0;
    log += std::string(Localizable::GoogleReachable()) + "..." + (_isConnectedGoogle ? _sucStr : _faildStr) + "\n";
    RefreshContent(log);
    SetResult("google", _isConnectedGoogle ? std::to_string(time) : error);

    if (_isConnectedGoogle) {
        co_await AppendTracerouteResult(traced);
        log = *traced;
        // The reference host answered but the server did not, so the fault lies beyond the
        // device's connection. This is the one outcome that offers skip, and the one that is
        // reported as an exception and an app event. The reported JSON has no "btn" entry yet.
        RefreshBtns(true, false, true);
        CommonUtils::ReportException("NetworkException", ResultJson(), "NetWorkChekView");
        FBToolKit::Instance()->FacebookLogAppEvent("vx_con_server_error", 0.0f, std::string());
        co_return;
    }

    log += std::string("\n[F81A00]") + Localizable::NoNetWorkPermissionTips() + "[-]";
    RefreshContent(log);
    // Runs after the label shows the permission hint, because the traceroute continues from the
    // label's text.
    co_await AppendTracerouteResult(traced);
    log = *traced;
    RefreshBtns(false, true, false);
}

// Continues from the text now in the label, so callers refresh the label first. The full text goes
// back through the shared string, which is filled on each path that runs to the end, including a
// blank target or a missing component.
engine::Routine NetWorkDetectionView::AppendTracerouteResult(std::shared_ptr<std::string> onDone) {
    std::string text = _tipsContent != nullptr ? _tipsContent->text() : std::string();
    const std::string target = _traceTargetIp;
    if (IsBlank(target)) {
        *onDone = text;
        co_return;
    }
    Corlanix::Net::Traceroute* traceroute = TracerouteComponent();
    if (traceroute == nullptr) {
        text += "\n\n[DC8A4C]Traceroute " + target + "[-]\n[F81A00]Traceroute component not found[-]";
        RefreshContent(text);
        *onDone = text;
        co_return;
    }
    text += fmt::format("\n\n[DC8A4C]Traceroute {0}[-]\n", target);
    RefreshContent(text);
    Corlanix::Net::HopSequence hops = traceroute->RunTraceroute(target, _traceMaxHops, _traceTimeoutMs);
    while (hops.MoveNext()) {
        if (const auto& hop = hops.Current()) {
            // A negative round trip means no time is available and prints as "*"; a value of 12
            // prints as "12 ms".
            const std::string rtt = hop->RttMs < 0 ? std::string("*") : fmt::format("{0} ms", hop->RttMs);
            text += fmt::format("Hop {0}: {1}  {2}  [{3}]\n", hop->Number, hop->IP, rtt, Corlanix::Net::ToString(hop->Status));
            RefreshContent(text);
        }
        // Advances the trace at most once per frame, so the label can redraw between hops. A step
        // without a hop adds no line and just waits.
        co_await engine::WaitForNextFrame{};
    }
    *onDone = text;
}
