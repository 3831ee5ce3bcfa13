#pragma once
// The ball-drop board's sounds: three audio sources set on the template, played by the board's
// animation and widget events. No caller inside the system and no script binding.
//
// Template fields: "contactNodeSrc", "downHoleSrc", "bigNodeAudioSrc" (AudioSource references
// or null). A source that is not set plays nothing.
//
// Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "core/SceneSingleton.h"
#include "engine/Assets.h"
#include "engine/Audio.h"
#include "engine/Template.h"

namespace VuzirBallGame {

class VuzirBallAudioManager final : public Corlanix::SceneSingleton<VuzirBallAudioManager>, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "VuzirBallAudioManager";
    VuzirBallAudioManager() = default;
    VuzirBallAudioManager(const VuzirBallAudioManager&) = default;
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // Stops the contact source, then plays the clip once on it.
    void PlayContactNode(const std::shared_ptr<engine::AudioClip>& clip);
    void PlayContactNode();
    void PlayDownHoleAudio();
    void PlayBigNodeAudio();

    engine::AudioSource* contactNodeSrc = nullptr;
    engine::AudioSource* downHoleSrc = nullptr;
    engine::AudioSource* bigNodeAudioSrc = nullptr;

protected:
    void Initialize() override {}
};

}  // namespace VuzirBallGame
