/*
 * Keeps one process-wide list of operations and advances it from UpdateAll. Start puts an
 * operation in the list and calls OnStart; after that UpdateAll calls OnUpdate until Finish or
 * Cancel sets a final status. Completed callbacks run only from UpdateAll, so an operation that
 * already ends inside Start still notifies at the next update.
 */
#include "hotupdate/morvane/Operation.h"

#include <algorithm>

#include "hotupdate/morvane/Log.h"

namespace morvane {

namespace {
std::vector<std::shared_ptr<Operation>>& Running() {
    static std::vector<std::shared_ptr<Operation>> list;
    return list;
}
}  // namespace

void Operation::Start() {
    status = OperationStatus::Processing;
    error.clear();
    // Cleared so that a restarted operation runs its completed callbacks again when it ends.
    notified_ = false;
    auto self = std::static_pointer_cast<Operation>(shared_from_this());
    auto& list = Running();
    if (std::find(list.begin(), list.end(), self) == list.end()) list.push_back(self);
    OnStart();
}

void Operation::Cancel(const std::string& reason) {
    if (isDone()) return;
    Finish(reason);
}

void Operation::Finish(std::string errorText) {
    if (errorText.empty()) {
        status = OperationStatus::Success;
        progress_ = 1.0f;
    } else {
        status = OperationStatus::Failed;
        error = std::move(errorText);
    }
}

void Operation::SetProgressValue(float value) {
    progress_ = value;
    SetProgress(value);
}

void Operation::RunCompleted() {
    if (notified_) return;
    notified_ = true;
    if (status == OperationStatus::Failed) Log::Error("Unable to complete " + TypeName() + " with error: " + error);
    auto callbacks = completed;
    for (auto& c : callbacks) {
        if (c) c(*this);
    }
    Complete();
}

void Operation::UpdateAll() {
    // Copy: callbacks may start new operations.
    auto list = Running();
    for (auto& op : list) {
        if (!op->isDone()) op->OnUpdate();
        if (op->isDone()) {
            // The operation leaves the list before its callbacks run, so a callback that restarts
            // it puts it back and it stays there.
            auto& running = Running();
            running.erase(std::remove(running.begin(), running.end(), op), running.end());
            op->RunCompleted();
        }
    }
}

void Operation::ClearAll() { Running().clear(); }

std::size_t Operation::RunningCount() { return Running().size(); }

}  // namespace morvane
