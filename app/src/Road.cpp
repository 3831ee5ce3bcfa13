/*
 * Connects the player to the running app: it reads the app's log, state machine, loading events
 * and prompts, and sets its download clock and stored version address. Log listeners pick out
 * lines by their opening words, so the prefixes below must match the logged text exactly. Loading
 * progress is turned into one line of text, held back until the print interval has passed. The
 * failure notice gathers its address and error from log lines as they arrive and prints them once
 * the matching prompt is showing. Objects that register a callback remove it in their destructor,
 * because the callback holds `this`.
 */
#include "player/Road.h"

#include <chrono>
#include <cmath>
#include <string_view>

#include "root/AppRunState.h"
#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "root/RadavClient.h"
#include "core/RadavConst.h"
#include "engine/Engine.h"
#include "hotupdate/morvane/Download.h"
#include "ui/TipsManager.h"

namespace player {

namespace {
constexpr std::string_view kStateChange = "FSMState change ";
constexpr std::string_view kAddressAsked = "hotUpdateInfoUrl = ";
constexpr std::string_view kRequestFailed = "RequestVersionInfo failed.";
constexpr std::string_view kFailurePrompt = "netError";

// The text between `name='` and the next "'" of a log line; "" when absent.
std::string Quoted(std::string_view line, std::string_view name) {
    const std::string open = std::string(name) + "='";
    const std::size_t at = line.find(open);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + open.size();
    const std::size_t end = line.find('\'', from);
    // With no closing quote the rest of the line is taken: `error='timed out` gives `timed out`.
    return std::string(line.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}
}  // namespace

// The returned id goes to StopStateEcho; `out` must stay open until then, since the listener keeps
// the pointer.
int EchoStateChanges(std::FILE* out) {
    return Logger::AddListener([out](LogLevel level, std::string_view text) {
        if (level != LogLevel::WarningLevel || text.substr(0, kStateChange.size()) != kStateChange) return;
        // A string_view need not end in a null character, so the length is passed explicitly.
        std::fprintf(out, "radav-player: %.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(out);
    });
}

void StopStateEcho(int id) { Logger::RemoveListener(id); }

void FollowManualClock() {
    // Engine seconds become whole milliseconds, the fraction cut off: 1.5 s gives 1500.
    morvane::Download::SetClock([] { return static_cast<std::int64_t>(engine::Engine::Get().clock().Seconds() * 1000.0); });
    // Being static, the shutdown listener is registered once however often this function is
    // called. It takes the clock away at shutdown because the lambda above reads the engine.
    static const int listener = engine::Engine::AddShutdownListener([] { morvane::Download::SetClock(nullptr); });
    (void)listener;
}

bool RunStateReady() {
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr || root->FSM() == nullptr) return false;
    // The cast yields null for any other current state, or for none, so both count as not ready.
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    return run != nullptr && run->isInitModules() == AppRunState::ModulesInitState::Done;
}

void StoreVersionAddress(const VersionAddress& address) {
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLProtocolKey(), address.scheme);
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLHostKey(), address.host);
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLPathKey(),
                                 address.path.empty() ? RadavConst::NewUpdateURLPath() : address.path);
    // The count is written along with the address, and Save comes after all four values so that
    // they are stored together.
    PersistentDataMgr::SetInt(RadavConst::NewUpdateURLValidCount(), kVersionUrlRequests);
    PersistentDataMgr::Save();
}

// ---- the loading view's progress ----

ProgressEcho::ProgressEcho(std::FILE* out, double interval, Now now)
    : out_(out), interval_(interval), now_(std::move(now)) {
    if (!now_) {
        now_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    token_ = RadavClient::updateProgress.Add(
        [this](const std::string& info, float progress, bool isDownload, const std::string& size,
               const std::string& speed) { Offer(info, progress, isDownload, size, speed); });
}

ProgressEcho::~ProgressEcho() { RadavClient::updateProgress.Remove(token_); }

void ProgressEcho::Offer(const std::string& info, float progress, bool isDownload, const std::string& sizeStr,
                         const std::string& speedStr) {
    std::string line = info;
    if (isDownload) {
        line += (line.empty() ? "" : ": ") + sizeStr;
        if (!speedStr.empty()) line += "（" + speedStr + "）";
    }
    // A negative or non-finite progress adds no percentage. Others are capped at 1 and rounded:
    // 0.427 gives 43%, 1.2 gives 100%.
    if (progress >= 0.0f && std::isfinite(progress)) {
        const int percent = static_cast<int>(std::lround(std::fmin(progress, 1.0f) * 100.0));
        line += (line.empty() ? "" : ", ") + std::to_string(percent) + "%";
    }
    if (line.empty()) return;
    // Only the newest line is kept. If the text returns to what was last printed, a line still
    // waiting is dropped as well.
    pending_ = line == last_ ? std::string() : std::move(line);
    Print(now_());
}

// Still obeys the interval; calling it regularly lets a held line out when no further progress
// arrives.
void ProgressEcho::Flush() { Print(now_()); }

void ProgressEcho::Print(double now) {
    if (pending_.empty() || now - lastPrinted_ < interval_) return;
    std::fprintf(out_, "radav-player: loading: %s\n", pending_.c_str());
    std::fflush(out_);
    last_ = std::move(pending_);
    // A moved-from string has an unspecified value, and Print relies on empty meaning nothing is
    // waiting.
    pending_.clear();
    lastPrinted_ = now;
}

// ---- waiting on the failure prompt of the version request ----

WaitNotice::WaitNotice(std::FILE* out) : out_(out) {
    listener_ = Logger::AddListener([this](LogLevel, std::string_view text) {
        if (text.substr(0, kAddressAsked.size()) == kAddressAsked) {
            std::lock_guard lock(lock_);
            url_ = std::string(text.substr(kAddressAsked.size()));
        } else if (text.substr(0, kRequestFailed.size()) == kRequestFailed) {
            std::lock_guard lock(lock_);
            error_ = Quoted(text, "error");
            // A failure line without an address keeps the one noted earlier, while the error is
            // replaced even by an empty one.
            if (const std::string url = Quoted(text, "url"); !url.empty()) url_ = url;
        }
    });
}

WaitNotice::~WaitNotice() { Logger::RemoveListener(listener_); }

void WaitNotice::Check() {
    if (!TipsManager::IsValid()) return;
    const auto& tips = TipsManager::Instance()->tipsList();
    if (tips.empty() || tips.front()->id != kFailurePrompt || tips.front()->state != TipsState::Showing) return;
    // The same prompt object is reported once; a new prompt is reported again. `told_` does not
    // keep the prompt alive.
    if (told_.lock() == tips.front()) return;
    told_ = tips.front();
    const TipsData& tip = *tips.front();
    std::string url;
    std::string error;
    {
        // Copying under the lock keeps it free during the printing, so a log listener need not
        // wait for output.
        std::lock_guard lock(lock_);
        url = url_;
        error = error_;
    }
    std::fprintf(out_,
                 "radav-player: the version information could not be fetched from %s (%s) after its retries; the update "
                 "waits for an answer to the prompt \"%s\" (%s or %s)\n"
                 "radav-player: to point the player at a version server, start it with --version-url "
                 "http://HOST:PORT/PATH (stored as the preferences NewUpdateURLProtocolKey, NewUpdateURLHostKey, "
                 "NewUpdateURLPathKey and NewUpdateURLValidCount), e.g. --version-url "
                 "http://127.0.0.1:8080/%s\n",
                 url.empty() ? "the app's address" : url.c_str(), error.empty() ? "no answer" : error.c_str(),
                 tip.content.c_str(), tip.confirmBtnText.c_str(), tip.cancenlBtnText.c_str(),
                 RadavConst::NewUpdateURLPath().c_str());
    std::fflush(out_);
}

}  // namespace player
