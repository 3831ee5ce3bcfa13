#pragma once
// A cancellation flag shared by one source and the tokens it hands out. Cancelling is one-way:
// once the source is cancelled every token of it reads cancelled, also after the source itself
// is gone. A default token belongs to no source and is never cancelled. Any thread.

#include <atomic>
#include <memory>
#include <utility>

namespace Zt {

class CancellationToken {
public:
    CancellationToken() = default;
    bool IsCancellationRequested() const { return flag_ && flag_->load(std::memory_order_acquire); }
    // Whether the token belongs to a source (false for the never-cancelled token).
    bool CanBeCanceled() const { return static_cast<bool>(flag_); }

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
};

class CancellationTokenSource {
public:
    CancellationTokenSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void Cancel() { flag_->store(true, std::memory_order_release); }
    bool IsCancellationRequested() const { return flag_->load(std::memory_order_acquire); }
    CancellationToken Token() const { return CancellationToken(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace Zt
