#pragma once
// Components of the development scenes around the tween player. None is used by the app.
//
// RadavTween::Test::RadavTweenTest, a load test of the tweening engine: buttons create up to
// 5000 objects under `parent` (the first five from `cube`, the rest from `sample`, each at a
// random place in x -800..799, y -500..499), set a number of them moving (a local move and a
// scale tween back to where they are after 5 s, a local path through (x 0.5, y 0.3, 0) and the
// origin and a scale to 1.3 times, both eased by `curve`) and stop everything; a status line
// shows `tips` and the seconds since the start.
//
// RadavTween::Editor::AnimationEditorSceneInit prepares the authoring scene before its first
// frame: 1000 simultaneous connections per host and the asset-version system's initialisation.
// RadavTween::Editor::AnimRecorder has no behaviour.

#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Component.h"
#include "engine/Template.h"

namespace engine {
class GameObject;
}

namespace RadavTween::Test {

class RadavTweenTest : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    RadavTweenTest() = default;
    RadavTweenTest(const RadavTweenTest& other);
    std::string TypeName() const override { return "RadavTween.Test.RadavTweenTest"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"parent": {"$ref": "Root"}, "sample": {"$asset": ..., "type": "GameObject"}, "cube": ...,
    //  "curve": [[t, v, in, out], ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override { parent = map.Map(parent); }

    engine::GameObject* parent = nullptr;
    std::shared_ptr<engine::GameObject> sample;
    std::shared_ptr<engine::GameObject> cube;
    engine::AnimationCurve curve;
    int moveCount = 0;
    std::string tips;
    std::vector<std::shared_ptr<engine::GameObject>> objList;

    static constexpr int kMaxObjects = 5000;

    void CreateObj(int num);
    void ResetPos();
    void MoveObj(int num);
    void StopAll();

private:
    void OnGUI() override;
};

}  // namespace RadavTween::Test

namespace RadavTween::Editor {

class AnimationEditorSceneInit : public engine::GameBehaviour {
public:
    AnimationEditorSceneInit() = default;
    AnimationEditorSceneInit(const AnimationEditorSceneInit& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "RadavTween.Editor.AnimationEditorSceneInit"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    static constexpr int kConnectionLimit = 1000;

protected:
    void Start() override;
};

class AnimRecorder : public engine::GameBehaviour {
public:
    AnimRecorder() = default;
    AnimRecorder(const AnimRecorder& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "RadavTween.Editor.AnimRecorder"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

}  // namespace RadavTween::Editor
