#pragma once
// Base of the module's operations, advanced once per frame by the Updater. A routine can
// `co_await` an operation (it is an engine::AsyncOperation that completes when it ends).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AsyncOperation.h"

namespace morvane {

enum class OperationStatus { Idle = 0, Processing = 1, Success = 2, Failed = 3 };

class Operation : public engine::AsyncOperation {
public:
    ~Operation() override = default;

    std::vector<std::function<void(Operation&)>> completed;
    OperationStatus status = OperationStatus::Idle;
    std::string error;

    bool isDone() const { return status == OperationStatus::Success || status == OperationStatus::Failed; }
    float progress() const { return progress_; }
    virtual std::string TypeName() const = 0;

    // Puts the operation into the Updater's running list (status Processing).
    void Start();
    // Ends it as failed with the error (a running operation stops at its next update).
    void Cancel(const std::string& reason);

    // Advances every running operation once; ended ones leave the list, failures are logged
    // and then their completed callbacks run. Called by the Updater.
    static void UpdateAll();
    // Drops every running operation (tests and shutdown).
    static void ClearAll();
    static std::size_t RunningCount();

protected:
    virtual void OnStart() {}
    virtual void OnUpdate() {}
    void Finish(std::string errorText = {});
    void SetProgressValue(float value);

    float progress_ = 0.0f;

private:
    void RunCompleted();
    bool notified_ = false;
};

}  // namespace morvane
