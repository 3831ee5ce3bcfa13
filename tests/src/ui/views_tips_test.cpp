// The tips queue and its dialog, from the built-in template, driven frame by frame and pressed
// by child path.

#include "views_test_support.h"

#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace viewstest {
namespace {

using uikit::UIDriver;

// Pushes tips through TipsManager and follows them from Start over Showing to Finish, reading the
// dialogs under the UI root. The tip on screen stays in the list until it finishes, and finishing
// it shows the next one within the same call. A frame is stepped after a click or a Finish before
// the dialogs are counted, and the dialog is then looked up again because each tip has its own. A
// test that wants a new tip on screen must first finish the one before it.
class TipsTest : public ViewsTest {
protected:
    // The order here differs from the manager's: the two flags come before the texts, so that the
    // tests can leave the texts out. The manager takes the texts first.
    std::shared_ptr<TipsData> Push(const std::string& id, const std::string& content, TipsData::Action confirm = nullptr,
                                   TipsData::Action cancel = nullptr, bool waitCancel = false, bool showCancel = true,
                                   const std::string& confirmText = "", const std::string& cancelText = "",
                                   const std::string& lead = "") {
        return TipsManager::Instance()->Push(id, content, std::move(confirm), std::move(cancel), confirmText, cancelText,
                                             lead, waitCancel, showCancel);
    }
    // A missing child gives a marker with its path, so a failed comparison names the child instead
    // of crashing. A child that exists must carry a UILabel.
    static std::string Text(engine::GameObject* dialog, const std::string& path) {
        auto* go = dialog->FindChild(path);
        return go != nullptr ? go->GetComponent<uikit::UILabel>()->text() : "<missing " + path + ">";
    }
    // Uses EXPECT because the ASSERT macros need a function that returns void. Callers therefore
    // check for null themselves before they use the dialog.
    engine::GameObject* OnlyDialog() {
        auto dialogs = Dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
};

TEST_F(TipsTest, TipsShowOneAtATimeInPushOrderEvenWithTheSameId) {
    Lines ran;
    auto first = Push("update", "first body", [&] { ran.push_back("confirm 1"); }, [&] { ran.push_back("cancel 1"); });
    auto second = Push("update", "second body", [&] { ran.push_back("confirm 2"); });
    Step();

    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "first body");
    EXPECT_EQ(first->state, TipsState::Showing);
    EXPECT_EQ(second->state, TipsState::Start);
    EXPECT_EQ(dialog->parent(), uiRoot);
    // The showing tip still counts: one on screen and one waiting make two.
    EXPECT_EQ(TipsManager::Instance()->tipsList().size(), 2u);

    UIDriver::Click(*dialog, "Confirm");
    EXPECT_EQ(first->state, TipsState::Finish);
    EXPECT_EQ(second->state, TipsState::Showing) << "the next tip is shown at once";
    Step();
    dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "second body");

    UIDriver::Click(*dialog, "Confirm");
    Step();
    EXPECT_TRUE(Dialogs().empty());
    EXPECT_TRUE(TipsManager::Instance()->tipsList().empty());
    // The second tip was pushed without a cancel action, and the first one's "cancel 1" must not
    // run on a confirm.
    EXPECT_EQ(ran, (Lines{"confirm 1", "confirm 2"}));
}

TEST_F(TipsTest, ButtonTextsDefaultToConfirmAndCancel) {
    auto tip = Push("netError", "body", [] {}, [] {});
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    // The defaults are written into the tip itself, not just into the labels, when the texts were
    // pushed empty.
    EXPECT_EQ(tip->confirmBtnText, "Confirm");
    EXPECT_EQ(tip->cancenlBtnText, "Cancel");
    EXPECT_EQ(Text(dialog, "Confirm/Label"), "Confirm");
    EXPECT_EQ(Text(dialog, "Cancel/Label"), "Cancel");
    EXPECT_TRUE(dialog->FindChild("Cancel")->activeSelf());
    UIDriver::Click(*dialog, "Cancel");
    Step();

    // The tip before was cancelled above; otherwise this one would wait behind it and the old
    // labels would be read.
    Push("netError", "body", [] {}, [] {}, false, true, "Retry", "Quit");
    Step();
    dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "Confirm/Label"), "Retry");
    EXPECT_EQ(Text(dialog, "Cancel/Label"), "Quit");
}

TEST_F(TipsTest, ALeadTextStandsAboveTheBodyInTheOneLabel) {
    Push("loadError", "the body", nullptr, nullptr, false, true, "", "", "The lead");
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "The lead\nthe body");
}

TEST_F(TipsTest, SingleCentredButtonRunsTheRightActionAndCloses) {
    struct Case {
        const char* name;
        bool withConfirm;
        bool showCancel;
        const char* expected;
    };
    // The Cancel button needs both showCancel and a confirm action. Without it, Confirm moves to
    // MidPos and runs the confirm action if there is one, else the cancel action. The first case
    // has both actions, so "confirm" runs; the other two have no confirm action, so "cancel" runs.
    const Case cases[] = {
        {"cancel button hidden", true, false, "confirm"},
        {"no confirm action: the cancel action runs", false, true, "cancel"},
        {"neither", false, false, "cancel"},
    };
    // The cases share one queue, so each must end with its tip finished or the next push would
    // stay hidden behind it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines ran;
        TipsData::Action confirm;
        if (c.withConfirm) confirm = [&] { ran.push_back("confirm"); };
        auto tip = Push("DownLoadRes", "body", confirm, [&] { ran.push_back("cancel"); }, false, c.showCancel);
        Step();
        engine::GameObject* dialog = OnlyDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->FindChild("Cancel")->activeSelf());
        const auto mid = dialog->FindChild("MidPos")->localPosition;
        const auto pos = dialog->FindChild("Confirm")->localPosition;
        EXPECT_EQ(pos.x, mid.x);
        EXPECT_EQ(pos.y, mid.y);
        UIDriver::Click(*dialog, "Confirm");
        Step();
        EXPECT_EQ(ran, Lines{c.expected});
        EXPECT_EQ(tip->state, TipsState::Finish);
        EXPECT_TRUE(Dialogs().empty());
    }
}

TEST_F(TipsTest, WaitingForTheCancelActionKeepsTheDialogUntilItsOwnerFinishesIt) {
    int cancels = 0;
    // The last argument is waitCancel: a cancel press runs the action but leaves the tip in
    // Showing. Nothing blocks a second press, so the two clicks below count two.
    auto tip = Push("InitFaild", "body", [] {}, [&] { ++cancels; }, true);
    auto next = Push("update", "next");
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);

    UIDriver::Click(*dialog, "Cancel");
    UIDriver::Click(*dialog, "CloseBtn");
    Step();
    EXPECT_EQ(cancels, 2) << "both the cancel and the close button run the cancel action";
    // The same pointer is expected, so the dialog has not been closed and built again.
    EXPECT_EQ(OnlyDialog(), dialog) << "the dialog stays";
    EXPECT_EQ(next->state, TipsState::Start);

    tip->Finish();
    EXPECT_EQ(next->state, TipsState::Showing);
    Step();
    dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "next");
}

TEST_F(TipsTest, FinishIsIdempotentAndATipOnScreenIsNeverShownTwice) {
    auto head = Push("a", "head");
    auto waiting = Push("b", "waiting");
    auto last = Push("c", "last");
    Step();
    ASSERT_EQ(Dialogs().size(), 1u);

    // The owner of a waiting tip finishes it: it leaves the queue, the head stays as it is.
    waiting->Finish();
    Step();
    EXPECT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(head->state, TipsState::Showing);
    // Three were pushed and the waiting one was taken out of the middle, which leaves the head and
    // the last.
    EXPECT_EQ(TipsManager::Instance()->tipsList().size(), 2u);

    head->Finish();
    head->Finish();  // again: the next tip is not finished with it
    EXPECT_EQ(last->state, TipsState::Showing);
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "last");

    TipsManager::Instance()->Pop();  // moving on with the head on screen shows nothing new
    Step();
    EXPECT_EQ(Dialogs().size(), 1u);
}

TEST_F(TipsTest, AMissingTemplateFinishesThatTipLogsAndMovesOn) {
    auto first = Push("a", "first");
    Step();
    Lines ran;
    auto broken = Push("VFileNotFound", "broken", [&] { ran.push_back("confirm"); }, [&] { ran.push_back("cancel"); });
    auto after = Push("c", "after");
    // The path is changed while the first tip is already on screen. It is read when a tip is
    // shown, so the change hits "broken", whose turn comes with the Finish below.
    RadavConst::SetTipsViewPath("UI/Reservation/Prefab/NoSuchPanel");
    // The template is back once the failure is logged, so the tip after it can show.
    onLog = [](const std::string& message) {
        if (message.rfind("TipsData.Show failed", 0) == 0) RadavConst::SetTipsViewPath("UI/Reservation/Prefab/LocalTipsPanel");
    };

    // One call does it all: the first tip closes, "broken" fails and logs, the handler restores
    // the path, and "after" is shown. That is why the states are checked before a frame is
    // stepped.
    first->Finish();
    EXPECT_EQ(broken->state, TipsState::Finish);
    EXPECT_TRUE(LoggedContaining("UI/Reservation/Prefab/NoSuchPanel"));
    EXPECT_EQ(after->state, TipsState::Showing);
    Step();
    engine::GameObject* dialog = OnlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, "ScrollView/TipsLabel"), "after");
    EXPECT_TRUE(ran.empty()) << "the failed tip's actions are not run";
}

TEST_F(TipsTest, ATemplateWithoutTheViewIsAFailureToo) {
    RadavConst::SetTipsViewPath("UI/Reservation/Prefab/UpdateText");
    auto tip = Push("a", "body");
    // With an empty queue the tip is tried inside Push, so it has failed before Push returns. This
    // template does load; it fails because it has no TipsView.
    EXPECT_EQ(tip->state, TipsState::Finish);
    EXPECT_TRUE(LoggedContaining("carries no TipsView"));
    Step();
    EXPECT_TRUE(TipsManager::Instance()->tipsList().empty());
}

}  // namespace
}  // namespace viewstest
