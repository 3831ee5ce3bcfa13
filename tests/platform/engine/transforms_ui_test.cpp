// Matrices and an object's matrices, directions and conversions; touches; dynamic fonts; the
// engine's own UI (canvases, elements, the event system's raycast); the debug console manager;
// and the image post-process hook.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ComponentFactory.h"
#include "engine/DebugConsole.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/EngineUI.h"
#include "engine/Font.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Math.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

using engine::GameObject;
using engine::Matrix4x4;
using engine::Vector3;

// Compares each component with an absolute tolerance. The EXPECT form goes on after a mismatch, so
// one call can report x, y and z together.
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Starts a fresh engine for each test and shuts it down afterwards, so objects and input state do
// not carry over. The MatrixTest and FontTest cases use plain TEST and run without a started
// engine.
class TransformsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

TEST(MatrixTest, ProductsInverseAndPoints) {
    // Unequal scales and a turn about three axes mean the inverse has to undo scale, rotation and
    // translation in the right order to bring p back.
    const Matrix4x4 trs = Matrix4x4::TRS({1, 2, 3}, engine::Quaternion::Euler({10, 20, 30}), {2, 3, 4});
    const Vector3 p{5, -6, 7};
    const Vector3 q = trs.MultiplyPoint3x4(p);
    ExpectNear(trs.inverse().MultiplyPoint3x4(q), p);
    // For a matrix without projection w comes out as 1, so the dividing and the non-dividing
    // version must agree.
    ExpectNear(trs.MultiplyPoint(p), q);
    const Matrix4x4 id = trs * trs.inverse();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
    }
    // (a * b) applies b first.
    const Matrix4x4 t = Matrix4x4::TRS({10, 0, 0}, {}, {1, 1, 1});
    const Matrix4x4 s = Matrix4x4::TRS({}, {}, {2, 2, 2});
    // Scale first: 1 * 2 = 2, then the move gives 2 + 10 = 12. In the other order below it is (1 +
    // 10) * 2 = 22.
    ExpectNear((t * s).MultiplyPoint3x4({1, 0, 0}), {12, 0, 0});
    ExpectNear((s * t).MultiplyPoint3x4({1, 0, 0}), {22, 0, 0});
    ExpectNear(t.MultiplyVector({1, 1, 1}), {1, 1, 1});  // a direction ignores the translation
    EXPECT_NEAR(s.determinant(), 8.0f, 1e-5f);
    // Rows, columns and the transpose.
    Matrix4x4 m = Matrix4x4::zero();
    // With one filled row, column 3 holds that row's 4 on top and zeros below. The matrix is also
    // singular, which the inverse check below relies on.
    m.SetRow(0, {1, 2, 3, 4});
    EXPECT_EQ(m.GetRow(0), (engine::Vector4{1, 2, 3, 4}));
    EXPECT_EQ(m.GetColumn(3), (engine::Vector4{4, 0, 0, 0}));
    EXPECT_EQ(m.transpose().GetColumn(0), (engine::Vector4{1, 2, 3, 4}));
    EXPECT_EQ(m.inverse(), Matrix4x4::zero()) << "no inverse: the zero matrix";
    // A projective point is divided by w.
    Matrix4x4 w;
    // The expected result needs a default-constructed matrix to be the identity: w becomes 2, and
    // (2, 4, 6) / 2 = (1, 2, 3).
    w(3, 3) = 2.0f;
    ExpectNear(w.MultiplyPoint({2, 4, 6}), {1, 2, 3});
}

TEST_F(TransformsTest, ObjectMatricesMatchItsPointConversions) {
    auto parent = GameObject::Create("Parent");
    parent->localPosition = {10, 0, 0};
    parent->localEulerAngles = {0, 0, 90};
    parent->localScale = {2, 2, 2};
    auto child = GameObject::Create("Child", parent.get());
    // Under this parent the child's origin turns from (1, 2, 0) to (-2, 1, 0), doubles to (-4, 2,
    // 0) and moves to (6, 2, 0) in the world.
    child->localPosition = {1, 2, 0};
    child->localEulerAngles = {0, 30, 0};
    const Vector3 p{3, -1, 2};
    ExpectNear(child->localToWorldMatrix().MultiplyPoint3x4(p), child->TransformPoint(p));
    ExpectNear(child->worldToLocalMatrix().MultiplyPoint3x4(child->TransformPoint(p)), p);
    // A vector takes the scale and rotation but not the position, whereas a direction, checked
    // further down, takes the rotation alone.
    ExpectNear(child->localToWorldMatrix().MultiplyVector(p), child->TransformVector(p));
    ExpectNear(child->InverseTransformVector(child->TransformVector(p)), p);
    ExpectNear(child->InverseTransformDirection(child->TransformDirection(p)), p);
    // The parent's scale of 2 would double the length here if a direction were scaled.
    EXPECT_NEAR(child->TransformDirection(p).magnitude(), p.magnitude(), 1e-4f) << "a direction keeps its length";
    // The parent turns x into y: its forward stays +z, its right becomes +y.
    ExpectNear(parent->forward(), {0, 0, 1});
    ExpectNear(parent->right(), {0, 1, 0});
    ExpectNear(parent->up(), {-1, 0, 0});
    auto turned = GameObject::Create("Turned");
    turned->localEulerAngles = {0, 90, 0};
    // A quarter turn about y carries +z to +x, which fixes the sign convention of the rotation.
    ExpectNear(turned->forward(), {1, 0, 0});
}

TEST_F(TransformsTest, TouchesStayUntilChanged) {
    EXPECT_EQ(engine::Input::touchCount(), 0);
    EXPECT_THROW(engine::Input::GetTouch(0), std::out_of_range);
    engine::Input::SetTouches({{3, {10, 20}, engine::Touch::Phase::Began}, {4, {30, 40}, engine::Touch::Phase::Moved}});
    // Two frames pass without a new SetTouches call, and both touches must still be there: a frame
    // does not clear them.
    engine::Engine::Get().Step(0.1f);
    engine::Engine::Get().Step(0.1f);
    ASSERT_EQ(engine::Input::touchCount(), 2);
    EXPECT_EQ(engine::Input::GetTouch(0).fingerId, 3);
    EXPECT_EQ(engine::Input::GetTouch(1).position, (engine::Vector2{30, 40}));
    EXPECT_THROW(engine::Input::GetTouch(2), std::out_of_range);
    engine::Input::SetTouches({});
    EXPECT_EQ(engine::Input::touchCount(), 0);
    // Leaves a touch in place on purpose, so that the restart has something to reset.
    engine::Input::SetTouches({{1, {1, 1}}});
    engine::Engine::Shutdown();
    engine::Engine::Start();
    EXPECT_EQ(engine::Input::touchCount(), 0) << "reset with the engine";
}

TEST(FontTest, ADynamicFontKeepsRequestsAndTheGlyphsItHolds) {
    engine::Font font("Main");
    // The last three bytes are one UTF-8 sequence for U+4F60, so the text counts as three glyphs
    // and not five.
    font.RequestCharactersInTexture("ab\xE4\xBD\xA0", 24);
    // A repeated set of characters is kept as a second request, but adds no glyph: the count stays
    // at 3.
    font.RequestCharactersInTexture("ba");
    ASSERT_EQ(font.requests().size(), 2u);
    EXPECT_EQ(font.requests()[0].size, 24);
    EXPECT_EQ(font.glyphCount(), 3u);
    EXPECT_TRUE(font.HasCharacter(U'\u4F60'));
    // Malformed UTF-8 counts as the replacement character and never reads past the end.
    font.RequestCharactersInTexture("\xE4\xBD");
    // The byte 0xFF cannot occur in valid UTF-8, while the text before it is a sequence cut one
    // byte short. Both must end as U+FFFD.
    font.RequestCharactersInTexture("\xFF");
    EXPECT_TRUE(font.HasCharacter(U'\uFFFD'));
    // The false flag makes the font non-dynamic: it still records the request but gains no glyphs
    // from it.
    engine::Font fixed("Bitmap", false);
    fixed.RequestCharactersInTexture("abc");
    EXPECT_EQ(fixed.requests().size(), 1u);
    EXPECT_EQ(fixed.glyphCount(), 0u);
}

TEST_F(TransformsTest, TheEventSystemRaycastsEveryActiveCanvasTopmostFirst) {
    EXPECT_EQ(engine::ui::EventSystem::current(), nullptr);
    auto es1 = GameObject::Create("ES1");
    auto first = es1->AddComponent<engine::ui::EventSystem>();
    auto es2 = GameObject::Create("ES2");
    auto second = es2->AddComponent<engine::ui::EventSystem>();
    EXPECT_EQ(engine::ui::EventSystem::current(), second.get()) << "the one enabled last";
    // Disabling the newest event system hands `current` back to the one enabled before it, so the
    // earlier one has to be remembered.
    second->set_enabled(false);
    EXPECT_EQ(engine::ui::EventSystem::current(), first.get());

    auto low = GameObject::Create("Low");
    low->AddComponent<engine::ui::Canvas>()->set_sortingOrder(-5);
    GameObject::Create("A", low.get())->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 50, 50};
    auto high = GameObject::Create("High");
    high->AddComponent<engine::ui::Canvas>()->set_sortingOrder(10);
    auto b = GameObject::Create("B", high.get());
    b->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 50, 50};
    auto nested = GameObject::Create("Nested", high.get());
    // The nested canvas sorts by its own order of 20 and not by its parent's 10, which is why C
    // comes ahead of B.
    nested->AddComponent<engine::ui::Canvas>()->set_sortingOrder(20);
    GameObject::Create("C", nested.get())->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 50, 50};
    auto hidden = GameObject::Create("D", high.get());
    hidden->AddComponent<engine::ui::UIElement>()->rect = {0, 0, 50, 50};
    // D covers the tested point as well, so its absence from the hits can only come from being
    // inactive.
    hidden->SetActive(false);

    std::vector<engine::ui::RaycastResult> hits;
    // The point lies inside the 50 x 50 rectangles of A, B, C and D. Expected are C (20), B (10)
    // and A (-5), the highest sorting order first.
    first->RaycastAll({{25, 25}, 0}, hits);
    std::vector<std::string> names;
    for (const auto& h : hits) names.push_back(h.gameObject->name());
    EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(hits[0].sortingOrder, 20);
    // x = 60 lies beyond the width of 50, so nothing is hit. The vector is passed in with its
    // three earlier entries to show that results are appended.
    first->RaycastAll({{60, 25}, 0}, hits);
    EXPECT_EQ(hits.size(), 3u) << "a miss adds nothing, and the list is not cleared";
    auto canvas = low->GetComponent<engine::ui::Canvas>();
    // The order is held to the range of a signed 16-bit number, so -100000 ends at its lowest
    // value, -32768.
    canvas->set_sortingOrder(-100000);
    EXPECT_EQ(canvas->sortingOrder(), -32768);
}

TEST_F(TransformsTest, TheConsoleManagerIsTheFirstWokenAndGoesWithItsObject) {
    EXPECT_EQ(engine::DebugConsoleManager::Instance(), nullptr);
    auto a = GameObject::Create("ConsoleA");
    // Creating by name returns a pointer to a base type, hence the cast. It is unchecked, so the
    // name has to match the type.
    auto ma = std::static_pointer_cast<engine::DebugConsoleManager>(a->AddComponent("DebugConsoleManager"));
    auto b = GameObject::Create("ConsoleB");
    b->AddComponent<engine::DebugConsoleManager>();
    EXPECT_EQ(engine::DebugConsoleManager::Instance(), ma.get());
    EXPECT_FALSE(ma->IsLogWindowVisible());
    ma->ShowLogWindow();
    EXPECT_TRUE(ma->IsLogWindowVisible());
    engine::DestroyImmediate(a.get());
    // The second manager still exists on ConsoleB, but does not take over when the first one goes.
    EXPECT_EQ(engine::DebugConsoleManager::Instance(), nullptr);
}

// Records what the post-process hook hands over, and writes a colour into its destination.
class Probe : public engine::GameBehaviour, public engine::IImagePostProcess {
public:
    // Not owned, and dereferenced without a check in OnRenderImage, so it must be set before the
    // first frame is run.
    std::vector<std::string>* log = nullptr;
    engine::Color paint{};
    std::shared_ptr<engine::RenderTexture> lastSource;
    void OnRenderImage(const std::shared_ptr<engine::RenderTexture>& source,
                       const std::shared_ptr<engine::RenderTexture>& destination) override {
        // Reads the pixel before anything is painted, so the entry shows what the previous stage
        // left in the source.
        log->push_back(gameObject()->name() + ":" + std::to_string(source->width()) + "x" + std::to_string(source->height()) +
                       (destination ? " -> texture" : " -> screen") + " got " + std::to_string(source->GetPixel(0, 0).r));
        lastSource = source;
        if (destination) {
            destination->Clear(paint);
        } else {
            // A null destination stands for the screen, so an effect that comes last has to blit
            // its source there itself.
            engine::Graphics::Blit(source, nullptr);
        }
    }
};

TEST_F(TransformsTest, TheCameraImagePassesThroughItsEnabledEffectsInOrder) {
    engine::Screen::SetResolution(40, 20);
    auto cam = GameObject::Create("Cam");
    // Half of the 40-pixel width gives a 20 x 20 image, the size that the log entries below name.
    cam->AddComponent<engine::Camera>()->rect = {0, 0, 0.5f, 1};
    std::vector<std::string> log;
    auto p1 = cam->AddComponent<Probe>();
    p1->log = &log;
    // Red is the marker: the next effect must read 1.000000 in the red channel if it really gets
    // this effect's output.
    p1->paint = {1, 0, 0, 1};
    auto off = cam->AddComponent<Probe>();
    off->log = &log;
    off->set_enabled(false);
    auto p2 = cam->AddComponent<Probe>();
    p2->log = &log;
    engine::Graphics::RecordBlits(true);
    engine::Engine::Get().Step(0.1f);
    // The first probe sees a cleared image and paints it red, the disabled one leaves no entry,
    // and the last one receives that red with the screen as its target.
    EXPECT_EQ(log, (std::vector<std::string>{"Cam:20x20 -> texture got 0.000000", "Cam:20x20 -> screen got 1.000000"}));
    EXPECT_EQ(engine::RenderTexture::liveTemporaryCount(), 0) << "the engine gives its temporaries back";
    // The first probe clears its destination instead of blitting, so the single record is the last
    // probe's blit to the screen.
    ASSERT_EQ(engine::Graphics::blitRecords().size(), 1u);
    EXPECT_TRUE(engine::Graphics::blitRecords()[0].toScreen);
    // A reused temporary is cleared before it is handed over.
    log.clear();
    engine::Engine::Get().Step(0.1f);
    EXPECT_EQ(log.front(), "Cam:20x20 -> texture got 0.000000");
    engine::Graphics::RecordBlits(false);

    // A camera without effects takes no image.
    auto plain = GameObject::Create("Plain");
    plain->AddComponent<engine::Camera>();
    // Only the camera without effects is left active, so an entry in the log would mean that it
    // was given an image too.
    cam->SetActive(false);
    log.clear();
    engine::Engine::Get().Step(0.1f);
    EXPECT_TRUE(log.empty());
    // The two images of the effect chain were returned to the pool in the earlier frames and are
    // still waiting there for reuse.
    EXPECT_EQ(engine::RenderTexture::freeTemporaryCount(), 2);
}

}  // namespace
