#include "player/Road.h"

#include <string_view>

#include "core/AppRunState.h"
#include "core/Logger.h"
#include "core/RadavClient.h"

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

bool RunStateReady() {
    RadavClient* root = RadavClient::Instance();
    if (root == nullptr || root->FSM() == nullptr) return false;
    auto* run = dynamic_cast<AppRunState*>(root->FSM()->CurState());
    return run != nullptr && run->isInitModules() == AppRunState::ModulesInitState::Done;
}

}  // namespace player
