/*
 * Drives a load test of the tween engine from immediate-mode buttons, and prepares the authoring
 * scene. OnGUI runs the chosen method as soon as a button reports a press, and objList carries the
 * objects from CreateObj to MoveObj, ResetPos and StopAll. Objects have to exist before they can
 * move, since MoveObj refuses a count above the size of the list. The outcome of a move request
 * goes into tips, which the label at the bottom shows.
 */
#include "widgets/RadavTweenTest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GUI.h"
#include "engine/GameObject.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "hotupdate/morvane/Versions.h"
#include "tween/Tween.h"

namespace RadavTween::Test {

namespace {
// Sets z to 0 as well, so a depth set in the template is lost.
void PlaceAtRandom(engine::GameObject& go) {
    const int x = engine::Random::Range(-800, 800);
    const int y = engine::Random::Range(-500, 500);
    go.localPosition = {static_cast<float>(x), static_cast<float>(y), 0.0f};
}
}  // namespace

// Copies the settings but not objList, moveCount or tips, so a clone starts with no objects and
// its StopAll leaves the source's tweens alone.
RadavTweenTest::RadavTweenTest(const RadavTweenTest& other)
    : engine::GameBehaviour(other), parent(other.parent), sample(other.sample), cube(other.cube), curve(other.curve) {}

void RadavTweenTest::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("parent"); it != fields.end()) parent = context.ResolveObject(*it);
    if (auto it = fields.find("sample"); it != fields.end()) sample = context.ResolveAsset<engine::GameObject>(*it);
    if (auto it = fields.find("cube"); it != fields.end()) cube = context.ResolveAsset<engine::GameObject>(*it);
    if (auto it = fields.find("curve"); it != fields.end()) {
        if (!it->is_array()) context.Fail("curve", "expected a list of [time, value, inTangent, outTangent]");
        // Keys are gathered aside, so curve keeps its old value if the AnimationCurve constructor
        // rejects them.
        std::vector<engine::Keyframe> keys;
        for (const auto& k : *it) {
            if (!k.is_array() || k.size() != 4) context.FailAt(k, "expected [time, value, inTangent, outTangent]");
            keys.push_back({k[0].get<float>(), k[1].get<float>(), k[2].get<float>(), k[3].get<float>()});
        }
        try {
            curve = engine::AnimationCurve(std::move(keys));
        } catch (const std::invalid_argument& e) {
            context.Fail("curve", e.what());
        }
    }
}

// num is the wanted total, not an increment: with 3 objects and num 5000 it makes 4997, and a
// second call makes none. If sample is missing, the loop stops after the five cubes, and a later
// call resumes at index 5.
void RadavTweenTest::CreateObj(int num) {
    for (int i = static_cast<int>(objList.size()); i < num; ++i) {
        const std::shared_ptr<engine::GameObject>& templ = i < 5 ? cube : sample;
        if (!templ) {
            engine::Debug::LogError("RadavTweenTest.CreateObj: no template for object " + std::to_string(i));
            return;
        }
        auto go = engine::Instantiate(*templ, parent);
        PlaceAtRandom(*go);
        objList.push_back(std::move(go));
    }
}

void RadavTweenTest::ResetPos() {
    for (const auto& go : objList) {
        // Nothing here removes entries from objList, so destroyed objects stay in it and have to
        // be skipped.
        if (engine::Object::IsAlive(go.get())) PlaceAtRandom(*go);
    }
}

// All or nothing: asking for 500 with 5 objects moves none, and moveCount keeps the last accepted
// number. Each living object gets four tweens, so 5000 objects make 20000.
void RadavTweenTest::MoveObj(int num) {
    if (static_cast<int>(objList.size()) < num) {
        tips = fmt::format("Error: MoveObject:{0} > {1}", num, objList.size());
        return;
    }
    moveCount = num;
    tips = fmt::format("MoveObject:{0}", num);
    for (int i = 0; i < num; ++i) {
        engine::GameObject* go = objList[static_cast<size_t>(i)].get();
        if (!engine::Object::IsAlive(go)) continue;
        // Taken before the tweens change them, as these are the end values of the delayed pair. A
        // press in mid-motion makes the current place and scale the new ones to return to.
        const engine::Vector3 pos = go->localPosition;
        const engine::Vector3 scale = go->localScale;
        tween::Tweens::LocalMove(*go, pos, 5.0f)->SetDelay(5.0f);
        tween::Tweens::LocalScale(*go, scale, 4.0f)->SetDelay(5.0f);
        // From (400, 200) the path runs through (200, 60) to the origin in 5 s, just when the
        // delayed move back begins.
        tween::Tweens::LocalPath(*go, {{pos.x * 0.5f, pos.y * 0.3f, 0.0f}, {0.0f, 0.0f, 0.0f}}, 5.0f,
                                 tween::PathType::Linear, tween::PathMode::Full3D, 10)
            ->SetEase(curve);
        tween::Tweens::LocalScale(*go, scale * 1.3f, 5.0f)->SetEase(curve);
    }
}

void RadavTweenTest::StopAll() {
    int killed = 0;
    for (const auto& go : objList) killed += tween::Tweens::Kill(go.get(), false);
    engine::Debug::Log(fmt::format("KillObject:{0}, killCount:{1}", moveCount, killed));
}

void RadavTweenTest::OnGUI() {
    float y = 0.0f;
    const float width = 300.0f;
    const float height = 40.0f;
    // Stacks the controls downwards: the two action buttons land at y 0 and 50, the count buttons
    // at 100 to 450 and the label at 520.
    auto next = [&](float gap) {
        y += gap;
        const engine::Rect r{0.0f, y, width, height};
        y += height;
        return r;
    };
    if (engine::GUI::Button(next(0.0f), "--生成5000个对象")) {
        CreateObj(kMaxObjects);
        tween::Tweens::SetCapacity(50000, 5000);
    }
    if (engine::GUI::Button(next(10.0f), "--停止所有运动")) {
        // The tweens go first, since one still running would overwrite the new random position.
        // The scale is not reset, so objects keep the size they had reached.
        StopAll();
        ResetPos();
    }
    static constexpr int kCounts[] = {500, 800, 1000, 1500, 2000, 2500, 3000, 5000};
    for (int count : kCounts) {
        if (engine::GUI::Button(next(10.0f), fmt::format("--运动{}个", count))) MoveObj(count);
    }
    engine::GUI::Label(next(30.0f), fmt::format("{0} [Time={1}]", tips, engine::Time::realtimeSinceStartup()));
}

}  // namespace RadavTween::Test

namespace RadavTween::Editor {

void AnimationEditorSceneInit::Start() {
    // Set first, so that the limit already holds for requests made during the initialisation.
    engine::WebRequest::SetConnectionLimitPerHost(kConnectionLimit);
    morvane::Versions::InitializeAsync();
}

}  // namespace RadavTween::Editor
