#pragma once
// The dialog that diagnoses why the app cannot reach its servers (template
// RadavConst::NetDetectionViewPath(), opened by Open, which NetWorkUtils::OpenNetworkDetection calls
// once the root object has installed it). When it
// starts it checks in turn the device's network, the API server (RadavConst::NewUpdateURLHost())
// and a public reference host, runs a traceroute to the API server, and writes each step into
// its content label with coloured success and failure marks. Retry, close and skip end the
// dialog and report the result as JSON through the HTTP client's ReceiveNetDetectionHandler:
//   {"network": "0" | "-1", "server": ms or the ping's error text, "google": likewise,
//    "btn": "retry" | "close" | "skip"}
// in that order, "server" and "google" present only when checked. A ping of 0 ms counts as an
// answer. The result is raised once per dialog.
//
// Parts, by child path under the view: "ContentLabel", the grid "Btns" with the buttons
// "Btns/Confirm" (retry), "Btns/Cancel" (settings) and "Btns/Skip", and "CloseBtn"; the view's
// object also carries a Traceroute. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"

#include <nlohmann/json_fwd.hpp>

namespace uikit {
class UIButton;
class UIGrid;
class UILabel;
}  // namespace uikit
namespace Corlanix::Net {
class Traceroute;
}

class NetWorkDetectionView : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "NetWorkDetectionView";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"traceMaxHops": 20, "traceTimeoutMs": 2500}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    // Registers the view's type (and the Traceroute type when nobody has yet).
    static void RegisterComponent();
    // Puts the view (its template through the resource manager) under the UI root, at the origin
    // with scale one, active, with its canSkip set. A missing template, or one without the view,
    // is refused with std::runtime_error and leaves nothing behind.
    static void Open(bool canSkip);

    // The public reference host (a setting): the member "NetworkReferenceHost" of the built-in
    // settings "Data/AppSettings" when it has one, else "www.google.com"; the setter overrides
    // both.
    static std::string ReferenceHost();
    static void SetReferenceHost(std::string host);

    bool canSkip() const { return _canSkip; }
    void set_canSkip(bool value) { _canSkip = value; }

    void RefreshBtns(bool retryBtn, bool settingBtn, bool skipBtn);
    void RefreshContent(const std::string& content);
    void OnBtnRetry();
    void OnBtnClose();
    void OnBtnSkip();
    void OnBtnToSetting();
    // Raises ReceiveNetDetectionHandler with the result's JSON when it has subscribers.
    void TriggerCallBack();

    // The result so far, in the order its entries were first set.
    const std::vector<std::pair<std::string, std::string>>& result() const { return _resDic; }
    std::string ResultJson() const;

    int traceMaxHops() const { return _traceMaxHops; }
    int traceTimeoutMs() const { return _traceTimeoutMs; }

protected:
    void Awake() override;
    void Start() override;

private:
    void Init();
    void SetResult(const std::string& key, const std::string& value);
    void End(const char* button);
    engine::Routine CheckSequence();
    engine::Routine AppendTracerouteResult(std::shared_ptr<std::string> onDone);
    Corlanix::Net::Traceroute* TracerouteComponent();

    uikit::UILabel* _tipsContent = nullptr;
    uikit::UIButton* _retryBtn = nullptr;
    uikit::UIButton* _toSettingBtn = nullptr;
    uikit::UIButton* _closeBtn = nullptr;
    uikit::UIButton* _skipBtn = nullptr;
    uikit::UIGrid* _btnsGrid = nullptr;
    Corlanix::Net::Traceroute* _traceroute = nullptr;
    std::string _traceTargetIp;
    std::int32_t _traceMaxHops = 20;
    std::int32_t _traceTimeoutMs = 2500;
    std::vector<std::pair<std::string, std::string>> _resDic;
    bool _isConnectedNetwork = false;
    bool _isConnectedServer = false;
    bool _isConnectedGoogle = false;
    std::string _sucStr;
    std::string _faildStr;
    bool _canSkip = false;
    bool _ended = false;
};
