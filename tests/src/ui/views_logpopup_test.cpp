// The error pop-ups: which messages open one, the queue behind an open pop-up, Close and Clear
// through the template's buttons, the copy button, the text, and nothing outside debug mode.

#include "engine/Clipboard.h"
#include "views_logpopup_support.h"

namespace {

using viewstest::LogPopupTest;

// Drives a LogManager through the engine's log calls and reads back the pop-ups under ChildCamera.
// An error or exception logged while no pop-up is open opens one at once; later ones wait in
// queueInfos until Close brings up the next, and Clear drops the waiting ones as well. The manager
// listens from its creation and only in debug mode, so each test calls Make before it logs. After
// a press or a direct call on the view, a frame is stepped before the pop-ups are counted again.
TEST_F(LogPopupTest, OnlyErrorsAndExceptionsOpenAPopUpAndDroppedTextsNever) {
    LogManager* manager = Make(true);
    ASSERT_TRUE(manager->listening());
    engine::Debug::LogWarning("a warning");
    engine::Debug::Log("a log line");
    engine::Debug::Write(engine::LogType::Assert, "an assertion");
    // These go out as errors, so it is their text that keeps them from opening a pop-up or joining
    // the queue. The first case has words on both sides of the fragment.
    for (const char* dropped : {"x 下载头像失败 y", "tick HeardBeatUpdate failed", "下载分享配置信息失败", "AddData error: 3",
                                "error[TCP]send packet error"}) {
        engine::Debug::LogError(dropped);
    }
    EXPECT_TRUE(Popups().empty());
    EXPECT_TRUE(manager->queueInfos().empty());
    EXPECT_FALSE(manager->isHanding());

    // The text joins type, message and stack with blank lines between them and loses the "[C]: "
    // marks, so the line "[C]: ?" is shown as "?".
    engine::Debug::Write(engine::LogType::Exception, "boom", "stack:\n[C]: in function 'error'\n[C]: ?");
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_TRUE(manager->isHanding());
    EXPECT_EQ(PopupText(), "Exception\n\nboom\n\nstack:\nin function 'error'\n?");
    EXPECT_EQ(Popups()[0]->parent(), childCamera);
    EXPECT_EQ(Popups()[0]->scene(), &engine::SceneManager::GetKeptScene()) << "kept across scenes";
}

TEST_F(LogPopupTest, ThreeErrorsOpenOneAfterAnotherAndClearDropsTheRest) {
    LogManager* manager = Make(true);
    engine::Debug::LogError("first");
    engine::Debug::LogError("second");
    engine::Debug::LogError("third");
    ASSERT_EQ(Popups().size(), 1u);
    // An entry leaves the queue when its pop-up opens: three errors, one on screen, two waiting.
    EXPECT_EQ(manager->queueInfos().size(), 2u);
    EXPECT_NE(PopupText().find("first"), std::string::npos);

    Press("BtnCopy");
    EXPECT_EQ(engine::Clipboard::text(), PopupText()) << "the pop-up stays";
    // The buttons turn off the toolkit's ignore-all-events setting (a script may have left it on).
    Popups()[0]->GetComponent<LogView>()->OnMessage("OnClickClose", "");
    Step();
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
    ASSERT_EQ(Popups().size(), 1u);
    EXPECT_NE(PopupText().find("second"), std::string::npos);
    EXPECT_EQ(manager->queueInfos().size(), 1u);

    Press("BtnClose");
    EXPECT_NE(PopupText().find("third"), std::string::npos);
    // "third" is on screen, so these two queue up and give Clear something to drop.
    engine::Debug::LogError("fourth");
    engine::Debug::LogError("fifth");
    uikit::UICamera::set_ignoreAllEvents(true);
    Popups()[0]->GetComponent<LogView>()->OnClickClear();
    Step();
    EXPECT_FALSE(uikit::UICamera::ignoreAllEvents());
    EXPECT_TRUE(Popups().empty());
    EXPECT_TRUE(manager->queueInfos().empty());
    EXPECT_FALSE(manager->isHanding());

    engine::Debug::LogError("sixth");  // idle again: opens at once
    EXPECT_NE(PopupText().find("sixth"), std::string::npos);
    Press("BtnClear");
    EXPECT_TRUE(Popups().empty());
}

TEST_F(LogPopupTest, ATemplateThatDoesNotLoadDoesNotBlockLaterErrors) {
    // This replaces the engine SetUp started and creates a new UI root, so the view is registered
    // again and childCamera made anew; the old pointer belongs to the engine just shut down.
    StartEngine(engine::RuntimePlatform::Editor, "Radav", (std::filesystem::temp_directory_path() / "radav_no_resources").string());
    LogView::RegisterComponent();
    childCamera = engine::GameObject::Create("ChildCamera", uiRoot).get();
    LogManager* manager = Make(true);
    engine::Debug::LogError("lost");
    // A failed opening has to leave the manager idle. Were it still marked busy, later errors
    // would queue behind a pop-up that nobody can close.
    EXPECT_FALSE(manager->isHanding());
    EXPECT_TRUE(manager->queueInfos().empty());
    bool warned = false;
    for (const auto& line : log) warned = warned || line.find("LogErrorWin") != std::string::npos;
    EXPECT_TRUE(warned);
    engine::Debug::LogError("next");
    EXPECT_FALSE(manager->isHanding()) << "tried again, not stuck";
}

TEST_F(LogPopupTest, OutsideDebugModeNothingListens) {
    LogManager* manager = Make(false);
    EXPECT_FALSE(manager->listening());
    engine::Debug::LogError("not shown");
    EXPECT_TRUE(Popups().empty());
    EXPECT_TRUE(manager->queueInfos().empty());
}

}  // namespace
