#pragma once
// Sign in with Apple, as the system reaches it (apple::SignInWithApple), and the in-process
// service behind it (apple::FakeSignInWithApple).
//
// Login answers its handler once, on the main thread in a later frame
// (services::ServiceLoop), with a LoginRecord: a success fills the user's fields, a failure
// fills "error" (the others may be empty); a login the user never finishes answers nothing.
//
// Installed once per engine (SignInWithApple::Install; the player installs the fake, tests
// their own). Without one, IsSupported is false and Login answers the error "Sign in with Apple
// is not available". Engine shutdown forgets the installed service. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apple {

struct LoginRecord {
    std::string userId;
    std::string email;
    std::string displayName;
    std::string idToken;
    std::string error;
    // 0 likely a real person, 1 undetermined, 2 not supported.
    int userDetectionStatus = 1;
};

class SignInWithApple {
public:
    virtual ~SignInWithApple() = default;
    static void Install(std::shared_ptr<SignInWithApple> service);
    // The installed service, or the built-in one that supports nothing.
    static SignInWithApple& Get();

    virtual bool IsSupported() const = 0;
    virtual void Login(std::function<void(const LoginRecord&)> handler) = 0;
};

// The in-process service: answers every login with the record it holds (set by a test), or
// stays silent; keeps the count of logins asked for.
class FakeSignInWithApple : public SignInWithApple {
public:
    static std::shared_ptr<FakeSignInWithApple> Create() { return std::make_shared<FakeSignInWithApple>(); }

    void SetSupported(bool supported) { supported_ = supported; }
    // What the next logins answer.
    void SetAnswer(LoginRecord record) { answer_ = std::move(record); }
    // Logins stay unanswered (the user closed the sheet without a choice).
    void SetSilent(bool silent) { silent_ = silent; }
    int logins() const { return logins_; }

    bool IsSupported() const override { return supported_; }
    void Login(std::function<void(const LoginRecord&)> handler) override;

private:
    bool supported_ = true;
    bool silent_ = false;
    LoginRecord answer_{"001234.fake.apple.user", "player@privaterelay.example.com", "Radav Player", "fake.id.token", "", 0};
    int logins_ = 0;
};

}  // namespace apple
