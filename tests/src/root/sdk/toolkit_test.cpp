// The device toolkit: screenshots of the screen and through the screenshot camera, saved images
// and their failures, picked and camera images from the Java side, dialogs, contacts, the
// location service and the package check before the installer.

#include "sdk_test_support.h"

#include "core/AppPackage.h"
#include "engine/Assets.h"
#include "engine/Capture.h"
#include "engine/Device.h"
#include "engine/ImageDecoding.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "sdk/NativeToolkit.h"
#include "support/AppPackages.h"

namespace {

using namespace sdktest;
namespace fs = std::filesystem;

// A file that is missing or can't be opened gives an empty string rather than an error, so a lost
// file shows up later as a failed decode or comparison. Binary mode keeps the image bytes
// unchanged on every platform.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture for the toolkit tests: a tiny screen with a known pattern, and a listener tagged "tk" on
// the events the toolkit sends. Heard() hands over what arrived since it was last called, so each
// check covers only the steps just before it.
class ToolkitTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // The size comes first because the loops below fill exactly these 8 by 6 pixels. Dividing
        // by 255 makes the 8-bit colour equal the coordinate: x = 4 is stored as red 4 and reads
        // back as 4 from a PNG.
        engine::Screen::SetResolution(8, 6);
        // Each pixel says where it is: red = x, green = y (from the bottom left).
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) engine::ScreenBuffer::SetPixel(x, y, {x / 255.0f, y / 255.0f, 0.0f, 1.0f});
        // An event missing from this list stays unheard even when it is sent. IosContactReply is
        // left out, and the contact test relies on that before it starts listening itself.
        for (const char* e : {"OnScreenShot", "OnImageSave", "ImageSaveError", "OnImagePicked", "OnPickContact", "OnDialogPress", "OnRatePress"})
            Listen(e, "tk");
    }
    static std::string Persistent() { return engine::Application::persistentDataPath(); }
    // Frames until 0.6 s of the clock have passed.
    void Wait() {
        // The result events come 0.5 s after the write, so this wait has to run past that point; a
        // shorter one would find Heard() still empty.
        for (int i = 0; i < 13; ++i) Step();
    }
    static engine::DecodedImage Decode(const fs::path& path) {
        engine::DecodedImage image;
        std::string error;
        // An ASSERT can't be used in a function that returns a value, so a failed decode is
        // recorded and the image is still returned. Callers that go on to read pixels need the
        // size to be right first.
        EXPECT_TRUE(engine::DecodeImage(ReadAll(path), image, error)) << path << ": " << error;
        return image;
    }
    // Red and green of the decoded pixel (x, y) from the top left of the image.
    static std::pair<int, int> At(const engine::DecodedImage& image, int x, int y) {
        // Pixels lie row by row from the top, four bytes each. In an image 3 wide, (2, 0) starts
        // at byte 8 and (0, 1) at byte 12. The coordinates must lie inside the image, as nothing
        // here checks them.
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
        return {image.rgba[i], image.rgba[i + 1]};
    }
    // The picture is 5 by 4, not square, so swapped width and height would show in the "texture
    // 5x4" the tests expect.
    void WritePng(const fs::path& path) {
        engine::Texture2D t(5, 4, std::vector<std::uint8_t>(5 * 4 * 4, 90));
        const auto bytes = t.EncodeToPNG();
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before the toolkit reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(ToolkitTest, AScreenshotTakesTheWholeScreenOrExactlyTheArea) {
    // An area of all zeros asks for the whole screen, which is why the result must be 8 by 6.
    NativeToolkit::SaveScreenshot("whole", "Album", "png", {0, 0, 0, 0});
    // The area is x, y, width and height from the bottom left: columns 2 to 4 and rows 1 to 2 of
    // the screen.
    NativeToolkit::SaveScreenshot("part", "Album", "png", {2, 1, 3, 2});
    Step();
    EXPECT_EQ(Heard(), "") << "the event waits 0.5 s after the write";
    Wait();
    const std::string dir = Persistent() + "/Album/";
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnScreenShot","res":true,"path":")" + dir + R"(whole.png"}|tk={"Method":"OnScreenShot","res":true,"path":")" +
                           dir + R"(part.png"})");
    const auto whole = Decode(dir + "whole.png");
    EXPECT_EQ(whole.width, 8);
    EXPECT_EQ(whole.height, 6);
    const auto part = Decode(dir + "part.png");
    // These stop the test on a wrong size, because At() below would otherwise read outside the
    // pixel data.
    ASSERT_EQ(part.width, 3);
    ASSERT_EQ(part.height, 2);
    // The screen counts rows from the bottom and the decoded image from the top, so the area's
    // lowest row is image row 1. Its first pixel is screen pixel (2, 1).
    EXPECT_EQ(At(part, 0, 1), (std::pair<int, int>{2, 1})) << "bottom-left of the area";
    // The far corner is (2 + 3 - 1, 1 + 2 - 1) = (4, 2). Checking two opposite corners catches a
    // flipped image as well as a shifted one.
    EXPECT_EQ(At(part, 2, 0), (std::pair<int, int>{4, 2})) << "top-right of the area";
}

TEST_F(ToolkitTest, TypesOtherThanLowerCasePngSaveJpegAndSaveImageSkipsTheAlbum) {
    auto texture = std::make_shared<engine::Texture2D>(4, 4, std::vector<std::uint8_t>(64, 255));
    // The type is compared with its case, so "PNG" is not "png" and falls to JPEG. There is no
    // album argument, and the file lands directly in the persistent folder.
    NativeToolkit::SaveImage(texture, "photo", "PNG");
    Wait();
    const fs::path file = Persistent() + "/photo.jpg";
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnImageSave","res":true,"path":")" + file.string() + R"("})");
    // The format is read from the file's content, since a .jpg name alone would not prove that the
    // bytes were encoded as JPEG.
    EXPECT_EQ(engine::DetectImageFormat(ReadAll(file)), engine::ImageFormat::Jpeg);
    EXPECT_TRUE(engine::Object::IsAlive(texture.get())) << "the caller's texture stays";
}

TEST_F(ToolkitTest, AFailedWriteOrAnUnsafeNameGivesTheErrorThenResFalseHalfASecondLater) {
    fs::create_directories(Persistent() + "/blocked.png");  // a folder where the file should go
    auto texture = std::make_shared<engine::Texture2D>(2, 2, std::vector<std::uint8_t>(16, 1));
    NativeToolkit::SaveImage(texture, "blocked", "png");
    Step();
    const std::string heard = Heard();
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with". The rest of the error text is left open.
    EXPECT_EQ(heard.rfind(R"(tk={"Method":"ImageSaveError","error":")", 0), 0u) << heard;
    EXPECT_EQ(heard.find("OnImageSave"), std::string::npos);
    Wait();
    // The failure still names the path that was meant to be written, so a script can tell which
    // save it belongs to.
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnImageSave","res":false,"path":")" + Persistent() + R"(/blocked.png"})");

    // The three ways out of the persistent folder: a parent step in the file name, a parent step
    // in the album, and an absolute album.
    for (const auto& [file, album] : std::vector<std::pair<std::string, std::string>>{{"../escape", "Album"}, {"shot", "../up"}, {"shot", "/abs"}}) {
        SCOPED_TRACE(file + " in " + album);
        NativeToolkit::SaveScreenshot(file, album, "png", {0, 0, 0, 0});
        Step();
        Step();
        // This call also empties what was heard, so the "res":false looked for after the wait must
        // come from a later event than the error.
        EXPECT_NE(Heard().find(R"("Method":"ImageSaveError")"), std::string::npos);
        Wait();
        EXPECT_NE(Heard().find(R"("res":false)"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(fs::path(Persistent()).parent_path() / "escape.png"));
    // The album "../up" would resolve to this folder beside the persistent one, so not even an
    // empty directory may be created there.
    EXPECT_FALSE(fs::exists(fs::path(Persistent()).parent_path() / "up"));
}

TEST_F(ToolkitTest, TheScreenshotCameraIsMadeOnceAndItsRenderTextureReleased) {
    // Without the camera the call throws at once instead of sending an error event, so creating
    // the camera is a precondition of every camera shot.
    EXPECT_THROW(NativeToolkit::ScreenShotCameraSaveImage("cam", "Album", "png", {0, 0, 0, 0}), std::logic_error);
    NativeToolkit::CreateScreenShotCamera();
    NativeToolkit::CreateScreenShotCamera();
    int cameras = 0;
    // The comparison adds 1 for each match. Counting over all cameras shows a duplicate that a
    // lookup by name would hide.
    for (auto* c : engine::Camera::allCameras()) cameras += c->gameObject()->name() == "ScreenShotCamera";
    EXPECT_EQ(cameras, 1);
    auto* camera = engine::GameObject::Find("ScreenShotCamera")->GetComponent<engine::Camera>().get();
    // 256 is 1 << 8, so exactly one bit of the mask is set.
    EXPECT_EQ(camera->cullingMask, 256);
    EXPECT_EQ(camera->depth, -1);
    EXPECT_TRUE(camera->orthographic);
    NativeToolkit::ScreenShotCameraSaveImage("cam", "Album", "png", {1, 1, 2, 2});
    // No frame has run since the call, so the camera was rendered and detached inside it. A target
    // left in place would keep later rendering going into that texture.
    EXPECT_EQ(camera->targetTexture, nullptr) << "the render texture is detached";
    EXPECT_EQ(engine::RenderTexture::active(), nullptr);
    Wait();
    const auto image = Decode(Persistent() + "/Album/cam.png");
    EXPECT_EQ(image.width, 2);
    // The area starts at (1, 1) and is 2 high, so its bottom-left pixel is at row 1 of the decoded
    // image.
    EXPECT_EQ(At(image, 0, 1), (std::pair<int, int>{1, 1}));
}

TEST_F(ToolkitTest, PickedAndCameraImagesComeFromTheJavaSideAsTextures) {
    const fs::path png = folder_->Root() / "picked.png";
    WritePng(png);
    std::ofstream(folder_->Root() / "note.txt") << "text";
    struct Case {
        const char* what;
        bool camera;
        std::string path;
        std::string heard;
    };
    // Only a readable image gives an event, and it carries the texture itself rather than JSON.
    // Cancelling, a text file and a missing file all stay silent for the scripts.
    const Case cases[] = {
        {"a picked image", false, png.string(), "tk=texture 5x4"},
        {"a camera image", true, png.string(), "tk=texture 5x4"},
        {"cancelled", false, "Cancelled", ""},
        {"not an image", true, (folder_->Root() / "note.txt").string(), ""},
        {"a missing file", false, (folder_->Root() / "gone.png").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both branches are members of the same type, so the choice is itself assignable and sets
        // just the path this case uses. It is set before the request because the Java side answers
        // from this state.
        java::AndroidApp::Update([&](java::AndroidAppState& s) { (c.camera ? s.cameraImagePath : s.pickedImagePath) = c.path; });
        if (c.camera) NativeToolkit::TakeCameraShot("{}");
        else NativeToolkit::PickImage("{}");
        // The answer arrives only when it is taken here; without this call the successful cases
        // would hear nothing either.
        TakeJavaAnswers();
        EXPECT_EQ(Heard(), c.heard);
    }
    // The log is counted over all five cases: only note.txt was opened and found not to be an
    // image, while the cancelled and missing paths don't log this message.
    EXPECT_EQ(Count("LoadImageFromFile: not an image"), 1);
}

TEST_F(ToolkitTest, DialogAndRateAnswersBecomeEvents) {
    struct Case {
        const char* button;
        const char* res;
    };
    // Only the exact text "Yes" counts as agreement; another case, another word or an empty answer
    // is false. The handler is called directly, so the event is there without taking Java answers.
    for (const Case c : {Case{"Yes", "true"}, Case{"yes", "false"}, Case{"OK", "false"}, Case{"", "false"}}) {
        NativeToolkit::Instance()->OnDialogPress(c.button);
        EXPECT_EQ(Heard(), std::string(R"(tk={"Method":"OnDialogPress","res":)") + c.res + "}") << c.button;
    }
    // Through the Java side: the positive button answers "Yes", another its own text.
    NativeToolkit::ShowConfirm("t", "m", "", "Sure", "Nope");
    TakeJavaAnswers();
    // The button was labelled "Sure", yet the result is true: had the label been passed on, the
    // comparison with "Yes" would have made it false.
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnDialogPress","res":true})");
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.dialogButton = "neutral"; });
    NativeToolkit::RateApp("t", "m", "Rate", "Later", "Never", "id", "");
    TakeJavaAnswers();
    // A rating answer is passed on as the button's text, not as true or false, because there are
    // three outcomes. The neutral button is the second label, "Later".
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnRatePress","res":"Later"})");
}

TEST_F(ToolkitTest, AContactAnswerFillsTheMissingKeysAndIsNeverLogged) {
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.pickedContactJson = R"({"name":"Ann Secret"})"; });
    NativeToolkit::PickContact();
    TakeJavaAnswers();
    EXPECT_EQ(Heard(), R"(tk={"Method":"OnPickContact","name":"Ann Secret","number":"","email":""})");
    // An array is valid JSON but has no keys to read, so it must be dropped without an event and,
    // like the accepted contact, without its text reaching the log.
    engine::GameObject::SendMessageTo("NativeToolkit", "OnPickContactFinished", R"(["Ann Secret"])");
    EXPECT_EQ(Heard(), "") << "not an object: no event";
    EXPECT_EQ(Count("Ann Secret"), 0) << ::testing::PrintToString(log);

    NativeToolkit::OnIOSContact("raw");
    // The event has no listener yet, so nothing is heard. After Listen the same call is heard,
    // with the text passed on unparsed.
    EXPECT_EQ(Heard(), "");
    Listen("IosContactReply", "ios");
    NativeToolkit::OnIOSContact("raw");
    EXPECT_EQ(Heard(), R"(ios={"Method":"IosContactReply","josnData":"raw"})");
}

// Script mistakes and bad answers from the Java side, through the scripts' own calls: each one
// is told to the scripts as the failure it is, and the toolkit goes on (the next frame runs and
// a good screenshot follows).
TEST_F(ToolkitTest, BadAreasAndBadContactAnswersAreToldAndTheToolkitGoesOn) {
    // The shots go through Lua so that the area is a table of Lua numbers, where 0/0 gives NaN and
    // 1/0 infinity without an error.
    Run(R"(
        function Shot(x, y, w, h) NativeToolkit.SaveScreenshot("shot", "Album", "png", {x = x, y = y, width = w, height = h}) end
        function CameraShot(x, y, w, h) NativeToolkit.ScreenShotCameraSaveImage("cam", "Album", "png", {x = x, y = y, width = w, height = h}) end
    )");
    // The camera cases below need it; without it they would throw rather than report an unusable
    // area.
    NativeToolkit::CreateScreenShotCamera();
    const std::string album = Persistent() + "/Album/";
    struct Case {
        std::string what;
        std::string call;
        std::string file;
    } cases[] = {
        {"a negative area", "Shot(0, 0, -3, -2)", "shot.png"},
        {"a negative width", "Shot(1, 1, -1, 2)", "shot.png"},
        {"an area wider than the screen", "Shot(0, 0, 1e9, 1e9)", "shot.png"},
        {"an area of NaN", "Shot(0/0, 0, 2, 2)", "shot.png"},
        {"an infinite area", "Shot(0, 0, 1/0, 2)", "shot.png"},
        {"a far-off place", "Shot(-1e30, 0, 2, 2)", "shot.png"},
        {"a camera shot of a negative area", "CameraShot(0, 0, -3, -2)", "cam.png"},
        {"a camera shot of NaN", "CameraShot(0, 0, 0/0, 0/0)", "cam.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.call);
        Step();
        Step();
        const std::string heard = Heard();
        // The error must come within these two frames and before the result event, and must name
        // the area as the reason, not a failed write.
        EXPECT_EQ(heard.rfind(R"(tk={"Method":"ImageSaveError","error":"cannot capture the screen area)", 0), 0u) << heard;
        Wait();
        // Camera shots report through the same OnScreenShot event as screen shots; only the file
        // name differs.
        EXPECT_EQ(Heard(), R"(tk={"Method":"OnScreenShot","res":false,"path":")" + album + c.file + R"("})");
        EXPECT_FALSE(fs::exists(album + c.file));
        Run("Shot(0, 0, 2, 2)");
        Step();
        Wait();
        EXPECT_EQ(Heard(), R"(tk={"Method":"OnScreenShot","res":true,"path":")" + album + R"(shot.png"})") << "a following call works";
        // The good shot uses the same file name as most of the cases, so leaving it would make the
        // next check for a missing file fail.
        fs::remove(album + "shot.png");
    }

    // Contact answers that are no JSON: the failure is logged without the contact's data, and
    // the next answer is taken.
    for (const std::string answer : {R"({"name":"Ann Secret)", R"({"name":"Ann Secret","number":"+44 7700 900123")",
                                     "Ann Secret +44 7700 900123", R"({"name":"Ann Secret"}} trailing 900123)"}) {
        SCOPED_TRACE(answer);
        java::AndroidApp::Update([&](java::AndroidAppState& s) { s.pickedContactJson = answer; });
        Run("NativeToolkit.PickContact()");
        TakeJavaAnswers();
        EXPECT_EQ(Heard(), "");
        EXPECT_EQ(Count("Ann Secret"), 0) << ::testing::PrintToString(log);
        // The digits are searched for apart from the name, so a log line that quoted only part of
        // the answer, such as the tail near a parse error, is caught too.
        EXPECT_EQ(Count("900123"), 0) << ::testing::PrintToString(log);
        EXPECT_GT(Count("the contact answer is not JSON"), 0) << ::testing::PrintToString(log);
        java::AndroidApp::Update([](java::AndroidAppState& s) { s.pickedContactJson = R"({"name":"Bo"})"; });
        Run("NativeToolkit.PickContact()");
        TakeJavaAnswers();
        EXPECT_EQ(Heard(), R"(tk={"Method":"OnPickContact","name":"Bo","number":"","email":""})") << "a following answer is taken";
    }
}

TEST_F(ToolkitTest, TheLocationServiceStartsOnceAndReadsNothingWhenSwitchedOff) {
    engine::LocationService::SetReading({52.5f, 13.4f});
    EXPECT_TRUE(NativeToolkit::StartLocation());
    EXPECT_EQ(engine::LocationService::lastDesiredAccuracy(), 10.0f);
    EXPECT_EQ(engine::LocationService::lastUpdateDistance(), 1.0f);
    // A frame passes before the second call, so that it meets a service that is already running.
    // The start count of 1 then shows that it returned true without starting again.
    Step();
    EXPECT_TRUE(NativeToolkit::StartLocation()) << "running: true, not started again";
    EXPECT_EQ(engine::LocationService::startCount(), 1);
    EXPECT_EQ(NativeToolkit::GetLatitude(), 52.5f);
    EXPECT_EQ(NativeToolkit::GetLongitude(), 13.4f);
    engine::LocationService::SetEnabledByUser(false);
    EXPECT_FALSE(NativeToolkit::StartLocation());
    EXPECT_TRUE(Logged("Log: Location service disabled"));
    // The reading of 52.5 is still set, so the zero comes from the user's switch and not from a
    // lack of data.
    EXPECT_EQ(NativeToolkit::GetLatitude(), 0.0f);
}

TEST_F(ToolkitTest, OnlyThisAppsPackageReachesTheInstaller) {
    const auto& signers = updatetest::TestSigners();
    // The source refers to a local of this test, so it must be taken away again before the test
    // ends.
    AppPackage::SetRunningAppCertificateSource([&] { return signers.app.certificatePem; });
    engine::Application::SetIdentifier("com.radav.app");
    struct Case {
        const char* what;
        const char* packageName;
        const updatetest::Signer* signer;
        bool installed;
    };
    // Each rejected package differs from the accepted one in a single point, which shows that the
    // name and the certificate are both required.
    const Case cases[] = {
        {"this app", "com.radav.app", &signers.app, true},
        {"another certificate", "com.radav.app", &signers.other, false},
        {"another package name", "com.other.app", &signers.app, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::PackageSpec spec;
        spec.packageName = c.packageName;
        spec.signer = c.signer;
        const fs::path path = folder_->Root() / (std::string(c.what) + ".apk");
        std::ofstream(path, std::ios::binary) << updatetest::BuildPackage(spec);
        // Actions pile up, so without clearing, the install of the first case would be counted
        // against the rejected ones.
        java::AndroidApp::ClearActions();
        NativeToolkit::Instance()->InstallApk(path.string());
        EXPECT_EQ(java::AndroidApp::Actions(), c.installed ? std::vector<std::string>{"installApk " + path.string()} : std::vector<std::string>{});
        // The path holds the case's name, so each case counts its own message in a log shared by
        // all three.
        EXPECT_EQ(Count("InstallApk: the package is not installed, it is not this app's: " + path.string()), c.installed ? 0 : 1);
    }
    // The checks above are EXPECTs, which don't leave the test, so this is reached even after a
    // failure and later tests don't call the captured source.
    AppPackage::SetRunningAppCertificateSource(nullptr);
}

// The scripts hear the download progress through NativeToolkit.OnDownload: "100" when the package
// is copied to the save path, "-1" when the source cannot be read; a removed handler hears nothing.
TEST_F(ToolkitTest, DownloadProgressReachesTheScriptsHandlers) {
    const fs::path source = folder_->Root() / "new.apk";
    std::ofstream(source, std::ios::binary) << "apk bytes";
    const std::string target = (fs::path(Persistent()) / "apk" / "new.apk").string();
    // The handler is kept in a global because Remove below has to be given the same function value
    // that Add received. Progress() joins what was heard and empties the list, so each check sees
    // one download.
    Run(R"(
        progress = {}
        onProgress = function(p) progress[#progress + 1] = p end
        NativeToolkit.OnDownload:Add(onProgress)
        function Progress() local s = table.concat(progress, ","); progress = {}; return s end
    )");
    auto progress = [this] { return lua_->lua()->GetFunction("Progress").Invoke<std::string>(); };
    Run("NativeToolkit.Instance:DownloadApp('file://" + source.string() + "', '" + target + "')");
    TakeJavaAnswers();
    EXPECT_EQ(progress(), "100");
    EXPECT_EQ(ReadAll(target), "apk bytes");
    Run("NativeToolkit.Instance:DownloadApp('" + (folder_->Root() / "missing.apk").string() + "', '" + target + "')");
    TakeJavaAnswers();
    // The list was emptied by the last call, so this also shows that no "100" follows the failure.
    EXPECT_EQ(progress(), "-1");
    Run("NativeToolkit.OnDownload:Remove(onProgress); count = NativeToolkit.OnDownload.count");
    EXPECT_EQ(lua_->lua()->Get("count").As<int>(), 0);
    Run("NativeToolkit.Instance:DownloadApp('file://" + source.string() + "', '" + target + "')");
    TakeJavaAnswers();
    // The source is still readable, so this download has progress to tell; the empty list shows
    // that the removed handler was not called.
    EXPECT_EQ(progress(), "");
}

}  // namespace
