// Routines waiting on web requests inside the engine frame.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "support/local_server.h"

namespace {

using engine::WebRequest;
using engine::WebRequestResult;

// Runs coroutines that wait on web requests through real engine frames, against a local HTTP
// server. Each test starts Fetch on the host component. Fetch sends a request, suspends, and
// writes what it saw into a Seen that the test owns, while the test steps the engine so that the
// routine can resume. The /slow handler blocks on a gate that only TearDown opens, so a request to
// it cannot be answered while a test body runs.
class Host : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.WebHost"; }
};

// Lives on the test's stack while the routine holds a plain pointer to it, so it must outlive the
// routine.
struct Seen {
    bool done = false;
    WebRequestResult result = WebRequestResult::InProgress;
    std::string text;
    long long sentInFrame = -1;
    long long resumedInFrame = -1;
};

// The url is taken by value because a coroutine keeps its parameters in its own frame; a reference
// could dangle after the first suspension.
engine::Routine Fetch(std::string url, int timeout, Seen* seen) {
    auto request = WebRequest::Get(std::move(url));
    request->SetTimeout(timeout);
    seen->sentInFrame = engine::Time::frameCount();
    co_await request->SendWebRequest();
    seen->resumedInFrame = engine::Time::frameCount();
    seen->result = request->result();
    seen->text = request->text();
    // Set last, so whoever sees done also finds the other fields filled in.
    seen->done = true;
}

class WebRoutineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        local_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello routine", "text/plain");
        });
        local_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            gate_.Wait();
            res.set_content("late", "text/plain");
        });
        local_.Start();
        engine::Engine::Start();
        object_ = engine::GameObject::Create("web host");
        host_ = object_->AddComponent<Host>();
    }
    void TearDown() override {
        // Opened before the server stops, since a /slow handler may still be waiting in it.
        gate_.Open();
        host_.reset();
        object_.reset();
        engine::Engine::Shutdown();
        local_.Stop();
    }

    // Runs frames until the flag is set (at most 10 s).
    bool StepUntil(const bool& flag) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!flag && std::chrono::steady_clock::now() < limit) {
            engine::Engine::Get().Step(1.0f / 30.0f);
            // Leaves the network threads time between frames; skipped once the flag is set.
            if (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return flag;
    }

    testsupport::LocalServer<> local_;
    testsupport::Gate gate_;
    std::shared_ptr<engine::GameObject> object_;
    std::shared_ptr<Host> host_;
};

TEST_F(WebRoutineTest, ARoutineResumesWithTheAnswerInALaterFrame) {
    Seen seen;
    auto routine = host_->StartCoroutine(Fetch(local_.Url("/hello"), 30, &seen));
    EXPECT_FALSE(seen.done);  // the first step only sends
    ASSERT_TRUE(StepUntil(seen.done));
    EXPECT_EQ(seen.result, WebRequestResult::Success);
    EXPECT_EQ(seen.text, "hello routine");
    // Strictly greater: an answer must not resume the routine in the frame that sent the request.
    EXPECT_GT(seen.resumedInFrame, seen.sentInFrame);
    EXPECT_TRUE(routine->isDone());
}

TEST_F(WebRoutineTest, AFailedRequestAlsoResumesTheRoutine) {
    Seen seen;
    // The gate stays shut, so only the timeout of 1 can end this request within the 10 s of
    // StepUntil.
    host_->StartCoroutine(Fetch(local_.Url("/slow"), 1, &seen));
    ASSERT_TRUE(StepUntil(seen.done));
    EXPECT_EQ(seen.result, WebRequestResult::ConnectionError);
}

TEST_F(WebRoutineTest, ShutdownWithARequestRunningEndsCleanly) {
    Seen seen;
    host_->StartCoroutine(Fetch(local_.Url("/slow"), 0, &seen));
    engine::Engine::Get().Step(1.0f / 30.0f);
    host_.reset();
    object_.reset();
    engine::Engine::Shutdown();
    EXPECT_FALSE(seen.done);
    EXPECT_EQ(WebRequest::PendingCount(), 0u);
    // TearDown shuts the engine down again, so it needs a running one.
    engine::Engine::Start();  // for TearDown
}

}  // namespace
