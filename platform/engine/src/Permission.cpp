/*
 * Keeps granted permission names, a record of requests and an optional answer callback in one
 * process-wide state behind one mutex. A request is recorded at once, but its answer runs later as
 * a task posted to the engine, so the caller sees a grant only on a later check. A true answer
 * adds the name to the granted list; a false one changes nothing. A shutdown listener, added on
 * first use, clears all of it.
 */
#include "engine/Permission.h"

#include <algorithm>
#include <mutex>

#include "engine/Engine.h"

namespace engine {

namespace {

struct State {
    std::mutex lock;
    std::vector<std::string> granted;
    std::vector<std::string> requests;
    std::function<bool(const std::string&)> answer;
};

State& Shared() {
    static State state;
    static const int listener = Engine::AddShutdownListener([] { Permission::Reset(); });
    static_cast<void>(listener);
    return state;
}

// The caller holds s.lock, which is not recursive. A name already present is not added again, so
// granting twice leaves one entry.
void GrantLocked(State& s, std::string_view name) {
    if (std::find(s.granted.begin(), s.granted.end(), name) == s.granted.end()) s.granted.emplace_back(name);
}

}  // namespace

bool Permission::HasUserAuthorizedPermission(std::string_view name) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    return std::find(s.granted.begin(), s.granted.end(), name) != s.granted.end();
}

void Permission::RequestUserPermission(std::string_view name) {
    State& s = Shared();
    std::function<bool(const std::string&)> answer;
    {
        std::lock_guard guard(s.lock);
        // The latest requests only: a long-running app does not grow the record.
        if (s.requests.size() >= Permission::kMaxRequests) s.requests.erase(s.requests.begin());
        s.requests.emplace_back(name);
        // Copied under the lock and called without it, so an answer may itself call Permission
        // without a deadlock.
        answer = s.answer;
    }
    // Without an answer or a started engine the request stays on record and grants nothing.
    if (!answer || !Engine::IsStarted()) return;
    // The task owns copies of callback and name: the view may no longer be valid when it runs, and
    // a later SetRequestAnswer does not affect it.
    Engine::Get().Post([answer, asked = std::string(name)] {
        if (!answer(asked)) return;
        State& st = Shared();
        std::lock_guard guard(st.lock);
        GrantLocked(st, asked);
    });
}

void Permission::Grant(std::string_view name) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    GrantLocked(s, name);
}

void Permission::Revoke(std::string_view name) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    std::erase(s.granted, name);
}

void Permission::SetRequestAnswer(std::function<bool(const std::string&)> answer) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.answer = std::move(answer);
}

std::vector<std::string> Permission::Requests() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    return s.requests;
}

void Permission::ClearRequests() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.requests.clear();
}

void Permission::Reset() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.granted.clear();
    s.requests.clear();
    s.answer = nullptr;
}

bool HasUserAuthorization(UserAuthorization mode) {
    return Permission::HasUserAuthorizedPermission(mode == UserAuthorization::Microphone ? Permission::Microphone
                                                                                         : Permission::Camera);
}

}  // namespace engine
