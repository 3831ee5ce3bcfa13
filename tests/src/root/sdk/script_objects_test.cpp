// Every script-facing API that hands the scripts a new engine object (found from the bindings'
// return types and from the script entries that deliver textures): the object is live in the
// script after a garbage collection and an unloading of unused assets, the next call that
// takes it accepts it, and it reads as nil after Destroy. The whole app's bindings, real
// LuaJIT.

#include "sdk_test_support.h"

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Assets.h"
#include "java/AndroidApp.h"
#include "sdk/NativeToolkit.h"
#include "support/Wav.h"

namespace {

using namespace sdktest;
namespace fs = std::filesystem;

class ScriptObjectsTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        Listen("OnImageSave", "tk");
        Listen("OnImagePicked", "tk");
        const engine::Texture2D picture(5, 4, std::vector<std::uint8_t>(5 * 4 * 4, 90));
        const auto png = picture.EncodeToPNG();
        png_ = (folder_->Root() / "picture.png").string();
        std::ofstream(png_, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        fs::create_directories(resources_ / "Sounds");
        std::ofstream(resources_ / "Sounds" / "beep.wav", std::ios::binary) << testsupport::SilentWav(8);
        // Picked and camera images end up in `made`, as a script keeps what it is handed.
        Run("P = [[" + png_ + "]]\n"
            "local record = LuaAPI.Native.OnNotify\n"
            "LuaAPI.Native.OnNotify = function(id, v) if type(v) == 'string' then record(id, v) else made = v end end\n"
            "LuaAPI.OnTextureDownload = function(url, code, tex) made = tex end\n"
            "LuaAPI.UI = { OnNotify = function(id, loaded) end }  -- the resource manager announces its loads");
    }
    bool MadeIsNil() { return lua_->lua()->GetFunction("IsNil").Invoke<bool>(lua_->lua()->Get("made")); }

    std::string png_;
};

TEST_F(ScriptObjectsTest, EveryNewObjectIsLiveUsableByTheNextCallAndGoneAfterDestroy) {
    const std::string save = "used = made.width .. 'x' .. made.height; NativeToolkit.SaveImage(made, 'saved', 'png')";
    // The Java side answers with the image file; the frame after delivers it.
    const auto pick = [this](bool camera) {
        java::AndroidApp::Update([&](java::AndroidAppState& s) { (camera ? s.cameraImagePath : s.pickedImagePath) = png_; });
        if (camera) NativeToolkit::TakeCameraShot("{}");
        else NativeToolkit::PickImage("{}");
        TakeJavaAnswers();
    };
    struct Case {
        const char* api;
        std::function<void()> make;
        std::string use;
        std::string used;
        bool saves;
    };
    const Case cases[] = {
        {"NativeToolkit.LoadImageFromFile", [] { Run("made = NativeToolkit.LoadImageFromFile(P)"); }, save, "5x4", true},
        {"a picked image (OnImagePicked)", [&] { pick(false); }, save, "5x4", true},
        {"a camera image (OnImagePicked)", [&] { pick(true); }, save, "5x4", true},
        {"WWWFileUtil.DownloadTexture (LuaAPI.OnTextureDownload)",
         [this] {
             Run("WWWFileUtil.DownloadTexture('http://127.0.0.1:9/picture.png', P)");  // read from the stored file
             StepFor(0.2f);
         },
         save, "5x4", true},
        {"engine.RenderTexture.GetTemporary", [] { Run("made = engine.RenderTexture.GetTemporary(8, 8)"); },
         "used = tostring(made:IsCreated()) .. ' ' .. made.width", "true 8", false},
        {"Corlanix.ResourceManager:LoadAudio",
         [] { Run("made = Corlanix.ResourceManager.getInstance():LoadAudio('Sounds/beep', false)"); },
         "used = made.samples .. ' at ' .. made.frequency", "8 at 8000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        Run("made, used = nil, nil");
        c.make();
        Heard();
        Run("collectgarbage(); engine.Resources.UnloadUnusedAssets()");
        Step();
        ASSERT_FALSE(MadeIsNil()) << "live in the script";
        Run(c.use);
        EXPECT_EQ(lua_->lua()->Get("used").As<std::string>(), c.used);
        if (c.saves) {
            StepFor(0.6f);
            EXPECT_NE(Heard().find(R"("Method":"OnImageSave","res":true)"), std::string::npos) << "the save took the texture";
        }
        Run("engine.Object.Destroy(made)");
        Step();
        EXPECT_TRUE(MadeIsNil()) << "gone after Destroy";
        Run("text = tostring(made); made = nil");
        EXPECT_NE(lua_->lua()->Get("text").As<std::string>().find("(destroyed)"), std::string::npos);
    }
    EXPECT_EQ(Count("no texture to save"), 0);
}

}  // namespace
