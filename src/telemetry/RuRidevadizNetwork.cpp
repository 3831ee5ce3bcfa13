// The collector's network kind and latency probe: one HTTPS GET at a time to a connectivity-
// check address (the scripts' ping address, or the public endpoints in order), timed in real
// time and smoothed in single precision.

#include <algorithm>
#include <cctype>
#include <functional>

#include "engine/Math.h"
#include "engine/Application.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/WebRequest.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/RuRidevadizNetwork.h"
#include "telemetry/RuRidevadizState.h"
#include "telemetry/ZtFormText.h"

namespace Zt {
namespace {

constexpr int kMeasureTimeoutSeconds = 5;

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has, and would run past the end of a shorter b.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter for bytes above 127: where char is signed they would be
               // negative, which std::tolower does not accept.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> Candidates() {
    const CollectorState& s = Collector();
    std::vector<std::string> out;
    // A custom address stands alone: when it does not answer, the public ones are not tried in its
    // place.
    if (!s.customPingUrl.empty()) {
        out.push_back(FormText::Trim(s.customPingUrl));
        return out;
    }
    for (const std::string& url : RuRidevadizMgr::DefaultPingUrls()) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& u) { return SameIgnoringCase(u, url); });
        if (!seen) out.push_back(url);
    }
    return out;
}

// The round trip is thrown away and never reaches ApplyLatencySample; the loop only looks for the
// first address that answers.
engine::Routine WarmUpRoutine() {
    for (const std::string& url : Candidates()) {
        std::optional<int> rtt;
        co_await TryMeasureUrlRtt(url, rtt);
        if (rtt) break;
    }
}

}  // namespace

const std::vector<std::string>& RuRidevadizMgr::DefaultPingUrls() {
    CollectorState& s = Collector();
    // The flag tells a list that was deliberately set to empty from one not filled yet. After
    // SetDefaultPingUrls({}) the list stays empty, and without a custom address no probe is sent.
    if (s.defaultPingUrls.empty() && !s.defaultPingUrlsSet) {
        s.defaultPingUrls = {"https://connectivitycheck.gstatic.com/generate_204", "https://www.google.com/generate_204",
                             "https://cp.cloudflare.com/generate_204"};
    }
    return s.defaultPingUrls;
}

void RuRidevadizMgr::SetDefaultPingUrls(std::vector<std::string> urls) {
    CollectorState& s = Collector();
    s.defaultPingUrls = std::move(urls);
    s.defaultPingUrlsSet = true;
}

std::string ResolveNetworkType() {
    switch (engine::Application::internetReachability()) {
        case engine::NetworkReachability::ViaCarrierDataNetwork: return "移动";
        case engine::NetworkReachability::ViaLocalAreaNetwork: return "WiFi";
        case engine::NetworkReachability::NotReachable: return "未知";
    }
    return "未知";
}

void RefreshNetworkType() {
    CollectorState& s = Collector();
    if (s.collectInfo) s.collectInfo->NetworkType = ResolveNetworkType();
}

void RuRidevadizMgr::SetPingUrl(const std::string& url) {
    CollectorState& s = Collector();
    const std::string trimmed = FormText::Trim(url);
    if (trimmed.empty()) {
        s.customPingUrl.clear();
        engine::Debug::Log("[RuRidevadiz] SetPingUrl: 已恢复默认（公网连通性探测）");
        return;
    }
    // A rejected address leaves the earlier custom one in force. Only the presence of "://" is
    // checked, not the scheme.
    if (trimmed.find("://") == std::string::npos) {
        engine::Debug::LogWarning("[RuRidevadiz] SetPingUrl: 请传入完整 URL，例如 https://example.com/ping");
        return;
    }
    s.customPingUrl = trimmed;
    engine::Debug::Log("[RuRidevadiz] SetPingUrl → " + trimmed);
}

// The address is taken by value so that the routine owns it across the wait. rtt is a reference,
// so the caller's optional must outlive the routine.
engine::Routine TryMeasureUrlRtt(std::string pingUrl, std::optional<int>& rtt) {
    rtt.reset();
    if (pingUrl.empty()) co_return;
    std::shared_ptr<engine::WebRequest> request;
    try {
        request = engine::WebRequest::Get(pingUrl);
        request->SetTimeout(kMeasureTimeoutSeconds);
    } catch (const std::exception&) {
        co_return;  // an address the request cannot take gives no value
    }
    const float sent = Now();
    co_await request->SendWebRequest();
    if (request->result() == engine::WebRequestResult::Success) {
        const auto ms = engine::RoundHalfEvenToInt(static_cast<double>((Now() - sent) * 1000.0f));
        // A reply of 0.4 ms is stored as 1, because 0 in the kept latency means that there is no
        // sample yet.
        rtt = ms < 2 ? 1 : ms;
    }
    request->Dispose();
}

engine::Routine LatencyProbe() {
    if (!Collector().collectInfo) co_return;
    std::string answered;
    std::optional<int> first;
    // The list is built once before the first wait, so an address changed during a request counts
    // from the next probe.
    for (const std::string& url : Candidates()) {
        co_await TryMeasureUrlRtt(url, first);
        if (first) {
            answered = url;
            break;
        }
    }
    if (!first) co_return;
    int sample = *first;
    // A first request usually also pays for name lookup and connection set-up, so the value that
    // seeds the smoothing is the smaller of two: 180 then 60 seeds 60. If the second request
    // fails, the first figure stands.
    if (Collector().stableNetworkLatencyMs <= 0) {
        std::optional<int> second;
        co_await TryMeasureUrlRtt(answered, second);
        if (second) sample = std::min(sample, *second);
    }
    ApplyLatencySample(sample);
}

void ApplyLatencySample(int r) {
    CollectorState& s = Collector();
    if (r < 2) r = 1;
    if (s.stableNetworkLatencyMs <= 0) {
        s.stableNetworkLatencyMs = r;
    } else {
        // The floor leaves room for jitter on fast links: a kept 40 gives 100, so the limit is
        // 120, while a kept 60 gives 150.
        const auto scaled = engine::RoundHalfEvenToInt(static_cast<float>(s.stableNetworkLatencyMs) * 2.5f);
        const int limit = std::max(120, scaled);
        if (r > limit) {
            // A dropped outlier still refreshes the record with the kept value.
            if (s.collectInfo) s.collectInfo->NetworkLatencyMs = s.stableNetworkLatencyMs;
            return;
        }
        // With 60 kept, a sample of 140 gives 49 + 39 = 88.
        s.stableNetworkLatencyMs =
            engine::RoundHalfEvenToInt(static_cast<float>(r) * 0.35f + static_cast<float>(s.stableNetworkLatencyMs) * 0.65f);
    }
    if (s.collectInfo) s.collectInfo->NetworkLatencyMs = s.stableNetworkLatencyMs;
}

void RuRidevadizMgr::StartNetworkWarmUp() { StartCoroutine(WarmUpRoutine()); }

}  // namespace Zt
