/*
 * Hands out the installed sign-in service, or a fallback that reports itself unsupported when none
 * is installed, and implements the fake's login. Both logins here answer through the service loop,
 * so a handler runs in a later frame and not inside the Login call.
 */
#include "apple/SignInWithApple.h"

#include "engine/Engine.h"
#include "services/Installed.h"
#include "services/ServiceLoop.h"

namespace apple {

namespace {

class NoSignIn final : public SignInWithApple {
public:
    bool IsSupported() const override { return false; }
    void Login(std::function<void(const LoginRecord&)> handler) override {
        if (!handler) return;
        services::ServiceLoop::Post([handler] {
            LoginRecord r;
            r.userDetectionStatus = 2;
            r.error = "Sign in with Apple is not available";
            handler(r);
        });
    }
};

std::shared_ptr<SignInWithApple>& Slot() { return services::InstalledSlot<SignInWithApple>(); }

}  // namespace

void SignInWithApple::Install(std::shared_ptr<SignInWithApple> service) { Slot() = std::move(service); }

SignInWithApple& SignInWithApple::Get() {
    static NoSignIn none;
    auto& slot = Slot();
    return slot ? *slot : static_cast<SignInWithApple&>(none);
}

void FakeSignInWithApple::Login(std::function<void(const LoginRecord&)> handler) {
    ++logins_;
    if (silent_ || !handler) return;
    // Copied at call time, so changing the fake's answer before the frame runs does not alter this
    // login.
    LoginRecord answer = answer_;
    if (!supported_) {
        answer = LoginRecord{};
        answer.userDetectionStatus = 2;
        answer.error = "Sign in with Apple is not supported on this device";
    }
    services::ServiceLoop::Post([handler, answer] { handler(answer); });
}

}  // namespace apple
