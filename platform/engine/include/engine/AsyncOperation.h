#pragma once
// Asynchronous work that completes on the main thread (web requests, bundle loads).
// Routines wait on it with `co_await operation;` where operation is a std::shared_ptr<AsyncOperation>.

#include <functional>
#include <memory>
#include <vector>

namespace engine {

class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
public:
    virtual ~AsyncOperation() = default;

    bool isDone() const { return done_; }
    float progress() const { return progress_; }

    // Runs on the main thread when the operation completes (at once when it already has).
    void AddCompletedHandler(std::function<void(AsyncOperation&)> handler) {
        if (done_) {
            handler(*this);
            return;
        }
        handlers_.push_back(std::move(handler));
    }

protected:
    void SetProgress(float value) { progress_ = value; }
    // Called by the owner on the main thread, exactly once.
    void Complete() {
        if (done_) return;
        done_ = true;
        progress_ = 1.0f;
        auto handlers = std::move(handlers_);
        handlers_.clear();
        for (auto& h : handlers) h(*this);
    }

private:
    bool done_ = false;
    float progress_ = 0.0f;
    std::vector<std::function<void(AsyncOperation&)>> handlers_;
};

}  // namespace engine
