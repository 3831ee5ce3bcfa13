#pragma once
// Google Play's in-app review service: a client asks for a review flow, then launches it with
// the review information the request handed back. Both are operations a routine can co_await;
// each reports an error code (NoError on success). The service never tells whether the dialog
// was shown or the user rated the app.
//
// IPlayReview is what the Play library implements; FakePlayReview is this build's own: its
// operations complete in a later frame (services::ServiceLoop), with the error codes tests set,
// and it counts clients, requests and launches. PlayReview() is the installed service; until one
// is installed, requests fail with PlayStoreNotFound (a device without the Play Store). Main
// thread only.

#include <memory>
#include <string>

#include "engine/AsyncOperation.h"

namespace services {

enum class ReviewErrorCode {
    NoError,
    PlayStoreNotFound,
    NoActiveNetwork,
    ErrorRequestingFlow,
    ErrorLaunchingFlow,
    ErrorUnknown,
};
const char* ToString(ReviewErrorCode code);

// What a successful request hands back, for the launch.
struct PlayReviewInfo {
    int flowId = 0;
};

class PlayReviewOperation : public engine::AsyncOperation {
public:
    ReviewErrorCode Error() const { return error_; }
    // The review information (request operations only; none on an error).
    std::shared_ptr<PlayReviewInfo> GetResult() const { return result_; }
    // Completes the operation (the service calls it once, on the main thread).
    void Finish(ReviewErrorCode error, std::shared_ptr<PlayReviewInfo> result = nullptr);

private:
    ReviewErrorCode error_ = ReviewErrorCode::NoError;
    std::shared_ptr<PlayReviewInfo> result_;
};

class IPlayReview {
public:
    virtual ~IPlayReview() = default;
    virtual std::shared_ptr<PlayReviewOperation> RequestReviewFlow() = 0;
    virtual std::shared_ptr<PlayReviewOperation> LaunchReviewFlow(const std::shared_ptr<PlayReviewInfo>& info) = 0;
};

IPlayReview& PlayReview();
void InstallPlayReview(std::shared_ptr<IPlayReview> service);

class FakePlayReview : public IPlayReview {
public:
    // ---- controls ----
    ReviewErrorCode requestError = ReviewErrorCode::NoError;
    ReviewErrorCode launchError = ReviewErrorCode::NoError;

    // ---- state ----
    int requests() const { return requests_; }
    int launches() const { return launches_; }
    // Launches with review information this service did not hand out (or none) fail with
    // ErrorLaunchingFlow and are counted here.
    int badLaunches() const { return badLaunches_; }

    std::shared_ptr<PlayReviewOperation> RequestReviewFlow() override;
    std::shared_ptr<PlayReviewOperation> LaunchReviewFlow(const std::shared_ptr<PlayReviewInfo>& info) override;

private:
    int requests_ = 0;
    int launches_ = 0;
    int badLaunches_ = 0;
    int nextFlow_ = 1;
};

}  // namespace services
