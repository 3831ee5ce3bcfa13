/*
 * Provides the in-app review service of the process: an accessor with a fallback that reports a
 * missing Play Store, and a fake with adjustable errors. A request or launch returns an unfinished
 * PlayReviewOperation at once, and a task on ServiceLoop finishes it later. A launch is expected
 * to bring the info that an earlier request produced; the fake checks its flow id and counts bad
 * launches.
 */
#include "services/PlayReview.h"

#include <utility>

#include "services/ServiceLoop.h"

namespace services {

namespace {

class AbsentPlayReview final : public IPlayReview {
public:
    std::shared_ptr<PlayReviewOperation> RequestReviewFlow() override { return FinishLater(); }
    std::shared_ptr<PlayReviewOperation> LaunchReviewFlow(const std::shared_ptr<PlayReviewInfo>&) override {
        return FinishLater();
    }

private:
    // The operation is finished from the loop, so the caller holds it before it completes. The
    // task shares ownership, which keeps the operation alive even if the caller drops it.
    static std::shared_ptr<PlayReviewOperation> FinishLater() {
        auto op = std::make_shared<PlayReviewOperation>();
        ServiceLoop::Post([op] { op->Finish(ReviewErrorCode::PlayStoreNotFound); });
        return op;
    }
};

std::shared_ptr<IPlayReview>& Installed() {
    static std::shared_ptr<IPlayReview> service;
    return service;
}

}  // namespace

const char* ToString(ReviewErrorCode code) {
    switch (code) {
        case ReviewErrorCode::NoError: return "NoError";
        case ReviewErrorCode::PlayStoreNotFound: return "PlayStoreNotFound";
        case ReviewErrorCode::NoActiveNetwork: return "NoActiveNetwork";
        case ReviewErrorCode::ErrorRequestingFlow: return "ErrorRequestingFlow";
        case ReviewErrorCode::ErrorLaunchingFlow: return "ErrorLaunchingFlow";
        case ReviewErrorCode::ErrorUnknown: return "ErrorUnknown";
    }
    return "ErrorUnknown";
}

// The first call decides the outcome and later ones are ignored. A result is kept only together
// with NoError, so a failed operation has a null result. Complete comes last, when both fields are
// already set.
void PlayReviewOperation::Finish(ReviewErrorCode error, std::shared_ptr<PlayReviewInfo> result) {
    if (isDone()) return;
    error_ = error;
    result_ = error == ReviewErrorCode::NoError ? std::move(result) : nullptr;
    Complete();
}

IPlayReview& PlayReview() {
    static AbsentPlayReview absent;
    const auto& service = Installed();
    return service ? *service : static_cast<IPlayReview&>(absent);
}

void InstallPlayReview(std::shared_ptr<IPlayReview> service) { Installed() = std::move(service); }

std::shared_ptr<PlayReviewOperation> FakePlayReview::RequestReviewFlow() {
    ++requests_;
    auto op = std::make_shared<PlayReviewOperation>();
    // The error is fixed at the time of the request. A flow id is used up even for a failing
    // request, whose info Finish then discards.
    ServiceLoop::Post([op, error = requestError, info = std::make_shared<PlayReviewInfo>(PlayReviewInfo{nextFlow_++})] {
        op->Finish(error, info);
    });
    return op;
}

std::shared_ptr<PlayReviewOperation> FakePlayReview::LaunchReviewFlow(const std::shared_ptr<PlayReviewInfo>& info) {
    ++launches_;
    ReviewErrorCode error = launchError;
    // Ids handed out so far lie below nextFlow_. With nextFlow_ at 3, ids 1 and 2 pass while 0 and
    // 3 are refused. A refusal overrides launchError.
    if (!info || info->flowId <= 0 || info->flowId >= nextFlow_) {
        ++badLaunches_;
        error = ReviewErrorCode::ErrorLaunchingFlow;
    }
    auto op = std::make_shared<PlayReviewOperation>();
    ServiceLoop::Post([op, error] { op->Finish(error); });
    return op;
}

}  // namespace services
