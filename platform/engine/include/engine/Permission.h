#pragma once
// Runtime permissions of the platform, by name ("android.permission.RECORD_AUDIO", ...). On a
// phone these are the user's answers to the system's permission dialogs; here the platform side
// is a table of granted names that tests (or a device bridge) set, and every request is
// recorded in order so a test can read what the app asked for.
//
// A request does not wait: the user's answer (when a test has set one with SetRequestAnswer)
// is applied at the start of the next frame, never inside the asking call, as a system dialog
// would. Without an answer set, a request stays unanswered and grants nothing.
//
// The table, the answer and the record are forgotten at engine shutdown. Safe from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Permission {
public:
    Permission() = delete;

    // The permission names the app asks for.
    static constexpr const char* Microphone = "android.permission.RECORD_AUDIO";
    static constexpr const char* Camera = "android.permission.CAMERA";

    // Whether the user has granted `name`.
    static bool HasUserAuthorizedPermission(std::string_view name);
    // Asks the user for `name`: recorded; answered in the next frame when an answer is set.
    static void RequestUserPermission(std::string_view name);

    // The platform side.
    static void Grant(std::string_view name);
    static void Revoke(std::string_view name);
    // What the user answers to a request (true: granted); nullptr: requests stay unanswered.
    static void SetRequestAnswer(std::function<bool(const std::string& name)> answer);
    // The names asked for, in order, since the start or the last ClearRequests (the latest
    // kMaxRequests of them).
    static constexpr std::size_t kMaxRequests = 64;
    static std::vector<std::string> Requests();
    static void ClearRequests();
    // Nothing granted, no answer, no requests.
    static void Reset();
};

// The engine's own question for the user's authorisations: answered from the same table (the
// microphone is the record-audio permission, the camera the camera permission).
enum class UserAuthorization { WebCam = 1, Microphone = 2 };
bool HasUserAuthorization(UserAuthorization mode);

}  // namespace engine
