// The error pop-ups with an error logged on a worker thread: the pop-up opens on the main thread,
// in the next frame.

#include <thread>

#include "views_logpopup_support.h"

namespace {

using viewstest::LogPopupTest;

TEST_F(LogPopupTest, ErrorsFromAnotherThreadOpenAPopUpOnTheMainThread) {
    LogManager* manager = Make(true);
    std::thread([] { engine::Debug::LogError("from a worker"); }).join();
    EXPECT_TRUE(Popups().empty()) << "not on the worker's thread";
    Step();
    EXPECT_TRUE(manager->isHanding());
    EXPECT_NE(PopupText().find("from a worker"), std::string::npos);
}

}  // namespace
