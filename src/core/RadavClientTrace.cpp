/*
 * Keeps the recorded calls, the scripted answers and the switch in one static state. Call ties
 * them together, while the other functions only set, read or clear a part.
 */
#include "core/RadavClientTrace.h"

#include <map>
#include <utility>

namespace Corlanix {

namespace {

struct TraceState {
    std::vector<std::string> calls;
    // The transparent comparison std::less<> lets find take a string_view without building a
    // string.
    std::map<std::string, std::function<int()>, std::less<>> answers;
    bool enabled = false;
};

TraceState& State() {
    static TraceState state;
    return state;
}

}  // namespace

int RadavClientTrace::Call(std::string_view call, int fallback) {
    auto& state = State();
    if (!state.enabled) return fallback;
    // "Bridge.Init:3" is looked up as "Bridge.Init"; without a colon the whole text is the name.
    const std::string_view name = call.substr(0, call.find(':'));
    auto it = state.answers.find(name);
    // Works on a copy, so an answer may call Clear or Answer while it runs. The call is recorded
    // first and thus stays in the list even when the answer throws.
    std::function<int()> answer = it == state.answers.end() ? nullptr : it->second;
    state.calls.emplace_back(call);
    return answer ? answer() : fallback;
}

void RadavClientTrace::Answer(std::string name, std::function<int()> answer) {
    State().answers[std::move(name)] = std::move(answer);
}

void RadavClientTrace::SetEnabled(bool enabled) { State().enabled = enabled; }

bool RadavClientTrace::Enabled() { return State().enabled; }

const std::vector<std::string>& RadavClientTrace::Calls() { return State().calls; }

void RadavClientTrace::Clear() {
    State().calls.clear();
    State().answers.clear();
}

}  // namespace Corlanix
