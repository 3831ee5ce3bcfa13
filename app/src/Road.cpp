#include "player/Road.h"

#include <string_view>

#include "core/AppRunState.h"
#include "core/Logger.h"
#include "core/RadavClient.h"
#include "engine/Engine.h"
#include "hotupdate/morvane/Download.h"

namespace player {

namespace {
constexpr std::string_view kStateChange = "FSMState change ";
}  // namespace

int EchoStateChanges(std::FILE* out) {
    return Logger::AddListener([out](LogLevel level, std::string_view text) {
        if (level != LogLevel::WarningLevel || text.substr(0, kStateChange.size()) != kStateChange) return;
        std::fprintf(out, "radav-player: %.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(out);
    });
}

void StopStateEcho(int id) { Logger::RemoveListener(id); }

void FollowManualClock() {
    morvane::Download::SetClock([] { return static_cast<std::int64_t>(engine::Engine::Get().clock().Seconds() * 1000.0); });
    static const int listener = engine::Engine::AddShutdownListener([] { morvane::Download::SetClock(nullptr); });
    (void)listener;
}

bool RunStateReady() {
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr || root->FSM() == nullptr) return false;
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    return run != nullptr && run->isInitModules() == AppRunState::ModulesInitState::Done;
}

}  // namespace player
