// The loading view from its built-in template through the panel manager: the progress rules,
// the truncation of the notes and the hot-update notes panel.

#include "views_test_support.h"

#include <filesystem>

#include <unistd.h>

#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace viewstest {
namespace {

using uikit::UIDriver;

class LoadingTest : public ViewsTest {
protected:
    // Returns null if the panel or its live object is missing, and sets root just when both exist.
    // Status() and Part() dereference root without a check, so a test must see Open succeed before
    // using them.
    LoadingView* Open() {
        PanelManager::getInstance().CreatePanel(RadavConst::LoadingViewPath(), std::string(), true);
        auto panel = PanelManager::getInstance().Find(RadavConst::LoadingViewPath());
        if (!panel || panel->liveObject() == nullptr) return nullptr;
        root = panel->liveObject();
        return root->GetComponent<LoadingView>().get();
    }
    std::string Status() const { return root->FindChild("ContentPanel/Label")->GetComponent<uikit::UILabel>()->text(); }
    engine::GameObject* Part(const std::string& path) const { return root->FindChild(path); }
    // Null until Open succeeds. The fixture does not own the object, and the view pointer returned
    // by Open is likewise usable only while this object lives.
    engine::GameObject* root = nullptr;
};

TEST_F(LoadingTest, TheTemplateCarriesTheViewAndTheVersionLabel) {
    LoadingView* view = Open();
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->progressTips, nullptr);
    EXPECT_NE(view->progressBar, nullptr);
    EXPECT_NE(view->progressThumb, nullptr);
    EXPECT_NE(view->progressFinishgGround, nullptr);
    ASSERT_NE(view->versionLabel, nullptr);
    // Keeps the next comparison from passing on two empty strings.
    EXPECT_FALSE(RadavConst::GetClientVersionLabel().empty());
    EXPECT_EQ(view->versionLabel->text(), RadavConst::GetClientVersionLabel());
    // The streamed message is evaluated only when the check fails, that is when the log has an
    // entry, so front() is not called on an empty log.
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(LoadingTest, ProgressRulesInOrder) {
    ASSERT_NE(Open(), nullptr);
    struct Row {
        const char* info;
        float progress;
        bool isDownload;
        const char* size;
        const char* speed;
        std::string status;
        bool bar;
        float value;  // when the bar shows
        bool finishFill;
    };
    // The rows share one view and build on each other, so their order matters. A negative progress
    // hides the bar. A download shows the size in place of the info, with the speed in full-width
    // brackets if there is one. The finish fill appears somewhere above 0.98, by 0.995 at the
    // latest, and then stays even when progress drops to 0.2.
    const Row rows[] = {
        {"Checking version (1/11)", -1.0f, false, "", "", "Checking version (1/11)", false, 0, false},
        {"Loading", 0.0f, false, "", "", "Loading", true, 0.0f, false},
        {"Loading", 0.5f, false, "", "", "Loading", true, 0.5f, false},
        {"Updating", 0.25f, true, "1.00MB/4.00MB", "0.5MB/s", "1.00MB/4.00MB（0.5MB/s）", true, 0.25f, false},
        {"Updating", 0.3f, true, "1.20MB/4.00MB", "", "1.20MB/4.00MB", true, 0.3f, false},
        {"Almost", 0.98f, false, "", "", "Almost", true, 0.98f, false},
        {"Done", 0.995f, false, "", "", "Done", true, 0.995f, true},
        {"Again", 0.2f, false, "", "", "Again", true, 0.2f, true},  // the finish fill stays
        {"Text only", -0.5f, true, "9MB", "1MB/s", "9MB（1MB/s）", false, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.info) + " " + std::to_string(r.progress));
        RootServices::UpdateProgress(r.info, r.progress, r.isDownload, r.size, r.speed);
        EXPECT_EQ(Status(), r.status);
        engine::GameObject* bar = Part("ContentPanel/Progress");
        EXPECT_EQ(bar->activeSelf(), r.bar);
        if (r.bar) {
            EXPECT_FLOAT_EQ(bar->GetComponent<uikit::UIProgressBar>()->value(), r.value);
        }
        // activeSelf is an object's own flag and not its parent's, so these three are checked even
        // in rows where the whole bar is hidden. The finish fill replaces the foreground and the
        // thumb, so they show opposite states.
        EXPECT_EQ(Part("ContentPanel/Progress/Finishground")->activeSelf(), r.finishFill);
        EXPECT_EQ(Part("ContentPanel/Progress/Foreground")->activeSelf(), !r.finishFill);
        EXPECT_EQ(Part("ContentPanel/Progress/Thumb")->activeSelf(), !r.finishFill);
    }
}

TEST_F(LoadingTest, ADisabledViewHearsNothing) {
    LoadingView* view = Open();
    ASSERT_NE(view, nullptr);
    RootServices::UpdateProgress("one", 0.1f);
    // An update sent while the view is inactive must leave the label's text alone, and after
    // reactivation the next update must get through again.
    root->SetActive(false);
    RootServices::UpdateProgress("two", 0.2f);
    EXPECT_EQ(Status(), "one");
    root->SetActive(true);
    RootServices::UpdateProgress("three", 0.3f);
    EXPECT_EQ(Status(), "three");
}

// n lines "L<i>" padded with 'x' to `width` characters, joined by "\n".
std::string Lines_(int n, int width) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string line = "L" + std::to_string(i);
        // resize also cuts, so a width shorter than the "L<i>" label would lose digits. Two lines
        // of width 3 give "L0x\nL1x", without a break at the end.
        line.resize(static_cast<std::size_t>(width), 'x');
        if (i > 0) out += '\n';
        out += line;
    }
    return out;
}

TEST_F(LoadingTest, TruncationKeepsOneLabelUnderTheVertexLimit) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    // The leading "a" shifts every emoji to an odd offset, so a cut at 32 units falls inside one.
    // Without it, 16 emojis would fill the 32 units exactly and nothing could be split.
    std::string emojis = "a";
    for (int i = 0; i < 100; ++i) emojis += emoji;
    std::string emojiKept = "a";
    // One unit for "a" and 15 times 2 make 31 units. A sixteenth emoji would end at 33, past the
    // cut at 32.
    for (int i = 0; i < 15; ++i) emojiKept += emoji;
    const std::string long20000 = Lines_(200, 99);  // 200 lines of 99 + breaks: 19999 characters

    struct Case {
        const char* name;
        std::string text;
        int q;
        std::string expected;
    };
    // The limit is 15000 divided by q, with q at least 1 and the limit at least 64: q 5 gives
    // 3000, and q 300 would give 50 but gets 64. Longer text is cut 32 below the limit, at 14968,
    // 2968 or 32, or earlier at a line break. The tail counts the dropped lines, and the rest of a
    // line cut in the middle counts as one.
    const Case cases[] = {
        {"empty", "", 1, ""},
        {"exactly the limit of 15000", std::string(15000, 'a'), 1, std::string(15000, 'a')},
        // Cut at the last break before character 14968: 149 lines kept, 51 dropped.
        {"cut at a line break", long20000, 1, Lines_(149, 99) + "\n... (+51)"},
        {"no line break: the first 32 of a limit of 64", std::string(100, 'b'), 300, std::string(32, 'b') + "\n... (+1)"},
        {"q below 1 counts as 1", std::string(15001, 'c'), 0, std::string(14968, 'c') + "\n... (+1)"},
        {"a character of two units is never split", emojis, 300, emojiKept + "\n... (+1)"},
        {"an outline label: limit 3000", std::string(3001, 'd'), 5, std::string(2968, 'd') + "\n... (+1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadingView::TruncateText(c.text, c.q), c.expected);
    }

    uikit::UILabel plain;
    uikit::UILabel outlined;
    outlined.effectStyle = uikit::UILabel::Effect::Outline;
    EXPECT_EQ(LoadingView::GetLabelQuadsPerCharacter(&plain), 1);
    // The outline's factor of 5 lowers the limit to 3000 characters, so the 3001 below are one too
    // many.
    EXPECT_EQ(LoadingView::GetLabelQuadsPerCharacter(&outlined), 5);
    EXPECT_EQ(LoadingView::TruncateTextForUILabel(std::string(3001, 'd'), &outlined), std::string(2968, 'd') + "\n... (+1)");
    EXPECT_EQ(LoadingView::TruncateTextForUILabel(std::string(3001, 'd'), nullptr), std::string(3001, 'd'));
    EXPECT_EQ(LoadingView::CountTextLines(""), 0);
    // The count is the breaks plus one, so a trailing break opens an empty third line. Empty text
    // is the exception and counts 0.
    EXPECT_EQ(LoadingView::CountTextLines("a\nb\n"), 3);
}

class NotesTest : public LoadingTest {
protected:
    void SetUp() override {
        LoadingTest::SetUp();
        UpdateManager::HotUpdateLines = {"Fixed the shop", "New table", "Faster start"};
    }
    // Gives the notes panel, or null if it was never made or is already destroyed. The order of
    // the checks matters: the pointer is tested first and its liveness second, before a member of
    // the object is called.
    engine::GameObject* Notes() const {
        LoadingView* view = root->GetComponent<LoadingView>().get();
        return view->UpdateText != nullptr && engine::Object::IsAlive(view->UpdateText) &&
                       !view->UpdateText->IsDestroyed()
                   ? view->UpdateText
                   : nullptr;
    }
    // Needs the notes to exist, as the result of Notes() is used unchecked. Filtering on the name
    // "Line" leaves out the template child "Label". The flag read is each line's own, so lines are
    // found even while "Main" is folded away.
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        engine::GameObject* table = Notes()->FindChild("Main/Scroll View/Table");
        for (const auto& child : table->children()) {
            if (child->name() == "Line" && child->activeSelf()) out.push_back(child->GetComponent<uikit::UILabel>()->text());
        }
        return out;
    }
};

// Debug mode is left unset here, and neither event may create the panel, although there are notes
// to show.
TEST_F(NotesTest, OutsideDebugAndLocalHotUpdateModeTheNotesNeverOpen) {
    ASSERT_NE(Open(), nullptr);
    UpdateManager::OnHotUpdatePanelOpen();
    UpdateManager::OnHotUpdateReadyForConfirm();
    EXPECT_EQ(Notes(), nullptr);
}

TEST_F(NotesTest, StopHoldsTheAppOnTheNotesUntilConfirmAfterTheDownload) {
    ScriptFramework::AppConst::SetDebugMode(true);
    LoadingView* view = Open();
    ASSERT_NE(view, nullptr);
    UpdateManager::OnHotUpdatePanelOpen();
    ASSERT_NE(Notes(), nullptr);
    EXPECT_TRUE(Notes()->activeSelf());
    // The notes start folded: the panel itself is active, but its main part waits for the open
    // button.
    EXPECT_FALSE(Notes()->FindChild("Main")->activeSelf());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Fixed the shop", "New table", "Faster start"}));
    EXPECT_FALSE(Notes()->FindChild("Main/Scroll View/Table/Label")->activeSelf()) << "the template line stays hidden";

    UIDriver::Click(*Notes(), "OpenBtn");
    EXPECT_TRUE(Notes()->FindChild("Main")->activeSelf());
    EXPECT_FALSE(Notes()->FindChild("OpenBtn")->activeSelf());
    EXPECT_TRUE(Notes()->FindChild("Main/StopBtn")->activeSelf());
    EXPECT_FALSE(Notes()->FindChild("Main/ConfirmBtn")->activeSelf());

    UIDriver::Click(*Notes(), "Main/StopBtn");
    EXPECT_TRUE(UpdateManager::StayAfterHotUpdate);
    EXPECT_TRUE(view->stayOnUpdatePanel);
    EXPECT_FALSE(Notes()->FindChild("Main/ConfirmBtn")->activeSelf()) << "the download is still running";

    // A confirm is accepted only after both Stop and the end of the download. Here Stop has been
    // pressed but the download is still running, so the panel and the notes must survive the call.
    view->OnConfirmHotUpdate(nullptr);  // not accepted before the download has finished
    EXPECT_NE(Notes(), nullptr);
    EXPECT_FALSE(UpdateManager::HotUpdateLines.empty());

    // The flag is set before the event, so that the view finds the download finished when it
    // handles it.
    UpdateManager::IsHotUpdateDownloadFinished = true;
    UpdateManager::OnHotUpdateReadyForConfirm();
    EXPECT_TRUE(Notes()->FindChild("Main/ConfirmBtn")->activeSelf());
    UIDriver::Click(*Notes(), "Main/ConfirmBtn");
    EXPECT_TRUE(UpdateManager::HotUpdateLines.empty()) << "the update manager goes on";
    EXPECT_FALSE(UpdateManager::StayAfterHotUpdate);
    EXPECT_FALSE(view->stayOnUpdatePanel);
    // The panel is checked for destruction after one more frame, not directly after the click.
    Step();
    EXPECT_EQ(Notes(), nullptr) << "the notes panel is destroyed";
}

TEST_F(NotesTest, WithoutStopTheNotesHideWhenTheDownloadEnds) {
    ScriptFramework::AppConst::SetDebugMode(true);
    LoadingView* view = Open();
    ASSERT_NE(view, nullptr);
    UpdateManager::OnHotUpdatePanelOpen();
    view->OnConfirmHotUpdate(nullptr);  // no Stop: not accepted
    UpdateManager::IsHotUpdateDownloadFinished = true;
    UpdateManager::OnHotUpdateReadyForConfirm();
    ASSERT_NE(Notes(), nullptr);
    // Without Stop the panel is hidden but not destroyed, unlike after a confirm, so Notes() still
    // returns it. The notes that are still listed show that the early confirm had no effect.
    EXPECT_FALSE(Notes()->activeSelf());
    EXPECT_FALSE(UpdateManager::HotUpdateLines.empty());
}

TEST_F(NotesTest, AMissingNotesTemplateIsLoggedAndTheScreenGoesOn) {
    // The app's resources without the notes template.
    const auto copy = std::filesystem::temp_directory_path() / ("radav_views_resources_" + std::to_string(::getpid()));
    // The process id in the name keeps parallel runs apart, but an old folder may carry the same
    // id, so it is cleared first.
    std::filesystem::remove_all(copy);
    struct Cleanup {
        std::filesystem::path folder;
        // Runs on each way out of the test, including a failed ASSERT that returns early. The
        // error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{copy};
    std::filesystem::copy(AppResources(), copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy / "UI/Reservation/Prefab/UpdateText.prefab.json");
    // The engine is started again on the reduced copy, and the notes and debug mode are set after
    // that start, before the view opens.
    StartEngine(engine::RuntimePlatform::Editor, "Radav", copy.string());
    UpdateManager::HotUpdateLines = {"line"};
    ScriptFramework::AppConst::SetDebugMode(true);
    ASSERT_NE(Open(), nullptr);

    UpdateManager::OnHotUpdatePanelOpen();
    EXPECT_TRUE(Logged("Error: UpdateText prefab load failed: UI/Reservation/Prefab/UpdateText"));
    EXPECT_TRUE(Logged("Warning: LoadingView UpdateText UI missing on open."));
    EXPECT_EQ(Notes(), nullptr);
    // The failed template load must not affect the rest of the view, so an ordinary progress
    // update still has to reach the label.
    RootServices::UpdateProgress("still", 0.4f);
    EXPECT_EQ(Status(), "still");
}

}  // namespace
}  // namespace viewstest
