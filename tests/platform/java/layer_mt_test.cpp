// The Java layer: handles counted from construction to destruction (also when a call throws),
// declared method tables, the call log, scripted methods, proxies called back from other
// threads, the UI thread's order, and thread attachment.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "java/AndroidApp.h"
#include "java/Java.h"
#include "java/JavaCalls.h"
#include "java/JavaClassDef.h"

namespace {

using namespace java;

// Exercises the C++ model of Java calls through a small class, test.Sample, that the fixture
// registers as a table of typed methods. Calls go through class and object handles, are matched
// against the declared signatures, are written to a log, and can be answered by a script instead
// of the table. The later tests follow callbacks onto other threads: the UI thread and the share
// plugin's own. Registry, scripts, log and app state are shared by the process, so SetUp clears
// them, and TearDown also checks that the handle count is back where it began.
class JavaLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AndroidApp::Reset();
        JavaCallLog::Clear();
        JavaCallLog::SetEnabled(true);
        JavaScripts::Clear();
        // Handles are counted against this baseline, not against zero, so handles held elsewhere
        // in the process do not disturb the tests.
        baseHandles_ = JavaRuntime::LiveHandleCount();
        // A call must match name, argument types and result type: twice takes one Int and gives an
        // Int, so 21 gives 42.
        auto def = std::make_shared<JavaClassDef>("test.Sample");
        def->Static("twice", {JavaType::Int}, JavaType::Int, [](JavaClassDef::Args a) -> JavaValue { return std::get<std::int32_t>(a[0]) * 2; })
            .Static("join", {JavaType::String, JavaType::String}, JavaType::String,
                    [](JavaClassDef::Args a) -> JavaValue { return JavaClassDef::Arg<std::string>(a, 0) + JavaClassDef::Arg<std::string>(a, 1); })
            .Static("size", {JavaType::ByteArray}, JavaType::Long,
                    [](JavaClassDef::Args a) -> JavaValue { return static_cast<std::int64_t>(std::get<JavaBytes>(a[0]).size()); })
            .Static("fail", {}, JavaType::Void, [](JavaClassDef::Args) -> JavaValue { throw JavaException("java.lang.IllegalStateException", "no"); })
            .Field("VERSION", [] { return JavaValue(std::string("1.2")); })
            .Constructor()
            .Method("half", {JavaType::Float}, JavaType::Float, [](JavaObject&, JavaClassDef::Args a) -> JavaValue { return std::get<float>(a[0]) / 2; });
        // Keeps whatever was registered under this name before, so that TearDown can put it back.
        previous_ = JavaRuntime::RegisterClass("test.Sample", def);
    }
    void TearDown() override {
        JavaRuntime::RegisterClass("test.Sample", previous_);
        JavaScripts::Clear();
        JavaCallLog::SetEnabled(false);
        JavaCallLog::Clear();
        // The test body's locals are already destroyed here, so a higher count means a handle was
        // leaked.
        EXPECT_EQ(JavaRuntime::LiveHandleCount(), baseHandles_) << "every handle is released";
    }
    int baseHandles_ = 0;
    std::shared_ptr<JavaClass> previous_;
};

TEST_F(JavaLayerTest, TypedCallsMatchTheDeclaredTableOrFailAsTheInteropDoes) {
    const AndroidJavaClass cls("test.Sample");
    // The one extra handle is cls itself; the loop below expects the same count after each failed
    // call.
    EXPECT_EQ(JavaRuntime::LiveHandleCount(), baseHandles_ + 1);
    EXPECT_EQ(cls.CallStatic<std::int32_t>("twice", std::int32_t{21}), 42);
    EXPECT_EQ(cls.CallStatic<std::string>("join", std::string("a"), std::string("b")), "ab");
    EXPECT_EQ(cls.CallStatic<std::int64_t>("size", JavaBytes{1, 2, 3}), 3);
    EXPECT_EQ(cls.GetStatic<std::string>("VERSION"), "1.2");

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* javaClass;
    };
    // Each case departs from the table in one respect. A wrong arity, argument type or result type
    // reports NoSuchMethodError, just as an unknown name does, because the whole signature is what
    // gets looked up.
    const Case cases[] = {
        {"another name", [&] { cls.CallStatic<std::int32_t>("thrice", std::int32_t{1}); }, "java.lang.NoSuchMethodError"},
        {"another arity", [&] { cls.CallStatic<std::int32_t>("twice"); }, "java.lang.NoSuchMethodError"},
        {"another argument type", [&] { cls.CallStatic<std::int32_t>("twice", std::int64_t{1}); }, "java.lang.NoSuchMethodError"},
        {"another result type", [&] { cls.CallStatic<std::string>("twice", std::int32_t{1}); }, "java.lang.NoSuchMethodError"},
        {"an absent field", [&] { cls.GetStatic<std::string>("NAME"); }, "java.lang.NoSuchFieldError"},
        {"the method's own failure", [&] { cls.CallStatic("fail"); }, "java.lang.IllegalStateException"},
        {"an absent class", [] { AndroidJavaClass("test.Missing"); }, "java.lang.ClassNotFoundException"},
        {"no constructor", [] { AndroidJavaObject("com.quorvenix.social.Share"); }, "java.lang.NoSuchMethodError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const JavaException& e) {
            EXPECT_EQ(e.javaClass(), c.javaClass);
        }
        // Checked after the catch, when unwinding has already destroyed any temporaries of the
        // failed call.
        EXPECT_EQ(JavaRuntime::LiveHandleCount(), baseHandles_ + 1) << "the failed call released what it made";
    }
    // Null fits a String parameter.
    EXPECT_EQ(cls.CallStatic<std::string>("join", std::monostate{}, std::string("b")), "b");

    const AndroidJavaObject object("test.Sample");
    EXPECT_EQ(object.Call<float>("half", 3.0f), 1.5f);
    // 3.0 is a double and half declares a Float; arguments are not narrowed to fit.
    EXPECT_THROW(object.Call<float>("half", 3.0), JavaException) << "a double is not a float";
}

TEST_F(JavaLayerTest, TheLogKeepsEveryCallAndAScriptReplacesOneMethod) {
    const AndroidJavaClass cls("test.Sample");
    cls.CallStatic<std::int32_t>("twice", std::int32_t{2});
    const AndroidJavaObject object("test.Sample");
    object.Call<float>("half", 1.0f);
    auto calls = JavaCallLog::Calls();
    // Three entries: the static call, the constructor and the instance call. Making the class
    // handle adds none.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].target, "test.Sample");
    EXPECT_EQ(calls[0].method, "twice");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"int 2"}));
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].kind, JavaCall::Kind::Constructor);
    // Calls on an instance are logged with its id after the class name, so two objects of one
    // class can be told apart.
    EXPECT_EQ(calls[2].target, "test.Sample@" + std::to_string(object.object()->id()));

    JavaScripts::Set("test.Sample", "twice", JavaScripts::Answer(std::int32_t{7}));
    EXPECT_EQ(cls.CallStatic<std::int32_t>("twice", std::int32_t{2}), 7);
    // A script replaces the method's answer, not its declaration: a String argument still fails
    // although the script would have returned 7.
    EXPECT_THROW(cls.CallStatic<std::int32_t>("twice", std::string("x")), JavaException) << "the signature still holds";
    JavaScripts::Set("test.Sample", "twice", JavaScripts::Throw("java.lang.SecurityException", "denied"));
    try {
        cls.CallStatic<std::int32_t>("twice", std::int32_t{2});
        ADD_FAILURE();
    } catch (const JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.SecurityException");
    }
    // With the script gone the table's own method answers again, so 2 gives 4.
    JavaScripts::Remove("test.Sample", "twice");
    EXPECT_EQ(cls.CallStatic<std::int32_t>("twice", std::int32_t{2}), 4);
}

TEST_F(JavaLayerTest, TheUiThreadRunsTasksInOrderAttachedAndKeepsTheirFailures) {
    // Failures are kept from task to task, so leftovers of earlier tests would spoil the exact
    // comparison at the end.
    JavaUiThread::ClearFailures();
    std::vector<int> order;
    std::atomic<bool> attached{true};
    std::atomic<bool> onUi{true};
    for (int i = 0; i < 20; ++i) {
        JavaUiThread::Post([&, i] {
            order.push_back(i);
            // Combined with the earlier value, so one task on a detached thread leaves the flag
            // false for good.
            attached = attached && JavaVM::IsCurrentThreadAttached();
            onUi = onUi && JavaUiThread::IsCurrent();
            // Thrown after the push, so 5 still appears in the order; tasks 6 to 19 must run in
            // spite of it.
            if (i == 5) throw JavaException("java.lang.RuntimeException", "task five");
        });
    }
    // The tasks write to this function's locals, and order has no lock, so it is read only once
    // the queue is idle.
    ASSERT_TRUE(JavaUiThread::WaitIdle());
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(attached);
    EXPECT_TRUE(onUi);
    EXPECT_FALSE(JavaUiThread::IsCurrent());
    EXPECT_EQ(JavaUiThread::UncaughtFailures(), (std::vector<std::string>{"java.lang.RuntimeException: task five"}));
}

TEST_F(JavaLayerTest, TheSdkObjectRunsAPostedRunnableOnTheUiThread) {
    const AndroidJavaClass activity("com.lumbrook.nativetoolkit.MainActivity");
    // An optional result lets a Java null come back as an empty optional, which the end of this
    // test relies on.
    auto sdk = activity.CallStatic<std::optional<AndroidJavaObject>>("getSDkObj");
    ASSERT_TRUE(sdk);
    std::atomic<bool> ranOnUi{false};
    sdk->Call("runOnUiThread", JavaProxyPtr(std::make_shared<JavaRunnable>([&] { ranOnUi = JavaUiThread::IsCurrent(); })));
    ASSERT_TRUE(JavaUiThread::WaitIdle());
    EXPECT_TRUE(ranOnUi);
    const auto proxyCalls = JavaCallLog::CallsOf("run");
    ASSERT_EQ(proxyCalls.size(), 1u);
    EXPECT_EQ(proxyCalls[0].target, "proxy java.lang.Runnable");
    EXPECT_EQ(proxyCalls[0].threadName, "ui");

    AndroidApp::Update([](AndroidAppState& s) { s.hasSdkObject = false; });
    EXPECT_FALSE(activity.CallStatic<std::optional<AndroidJavaObject>>("getSDkObj")) << "Java null";
}

TEST_F(JavaLayerTest, TheSharePluginCallsBackOnAThreadOfItsOwnThatAttachesAndDetaches) {
    // Invoke runs on the plugin's thread, so it records what can only be observed there. The
    // fields are plain members, to be read only after WaitForShareThreads. The method name arrives
    // as a view and is copied to outlive the call.
    struct Callback : JavaProxy {
        Callback() : JavaProxy("com.wexo.shareplugin.ShareResultCallback") {}
        JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override {
            called = std::string(method);
            text = std::get<std::string>(args[0]);
            attached = JavaVM::IsCurrentThreadAttached();
            thread = std::this_thread::get_id();
            return {};
        }
        std::string called, text;
        bool attached = false;
        std::thread::id thread;
    };
    // Makes the share fail with a known message, which has to be set before the call starts the
    // plugin's thread.
    AndroidApp::Update([](AndroidAppState& s) {
        s.shareSucceeds = false;
        s.shareMessage = "no app";
    });
    auto callback = std::make_shared<Callback>();
    const int attachedBefore = JavaVM::AttachedThreadCount();
    AndroidJavaClass("com.wexo.shareplugin.SharePlugin")
        .CallStatic("share", JavaObjectPtr(), std::string("com.whatsapp"), std::string("hi"), JavaBytes{1}, JavaProxyPtr(callback));
    // Must come before the checks: until the thread has ended, the callback may not have run and
    // the attached count may still include it.
    AndroidApp::WaitForShareThreads();
    EXPECT_EQ(callback->called, "onError");
    EXPECT_EQ(callback->text, "no app");
    EXPECT_TRUE(callback->attached);
    EXPECT_NE(callback->thread, std::this_thread::get_id());
    EXPECT_EQ(JavaVM::AttachedThreadCount(), attachedBefore) << "the plugin's thread detached";
}

}  // namespace
