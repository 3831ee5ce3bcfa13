/*
 * Plays the board's sounds through three sources taken from the template; each play call passes
 * through Live first, so an unset or destroyed source is skipped silently.
 */
#include "minigames/VuzirBallAudioManager.h"

namespace VuzirBallGame {

namespace {

engine::AudioSource* Live(engine::AudioSource* source) { return engine::Object::IsAlive(source) ? source : nullptr; }

}  // namespace

void VuzirBallAudioManager::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    engine::GameBehaviour::Deserialize(fields, context);
    // Pairs each field name with the member it fills; a field absent from the template leaves its
    // member as it was.
    const std::pair<const char*, engine::AudioSource**> sources[] = {
        {"contactNodeSrc", &contactNodeSrc}, {"downHoleSrc", &downHoleSrc}, {"bigNodeAudioSrc", &bigNodeAudioSrc}};
    for (const auto& [field, out] : sources) {
        if (auto it = fields.find(field); it != fields.end()) *out = context.ResolveComponent<engine::AudioSource>(*it);
    }
}

// A copied manager still points at the original's sources until they are mapped here.
void VuzirBallAudioManager::RemapReferences(const engine::InstanceMap& map) {
    contactNodeSrc = map.Map(contactNodeSrc);
    downHoleSrc = map.Map(downHoleSrc);
    bigNodeAudioSrc = map.Map(bigNodeAudioSrc);
}

void VuzirBallAudioManager::PlayContactNode(const std::shared_ptr<engine::AudioClip>& clip) {
    if (engine::AudioSource* source = Live(contactNodeSrc)) {
        // Cuts off the contact sound still playing, so quick contacts do not pile up on this
        // source.
        source->Stop();
        source->PlayOneShot(clip);
    }
}

void VuzirBallAudioManager::PlayContactNode() {
    if (engine::AudioSource* source = Live(contactNodeSrc)) source->Play();
}

void VuzirBallAudioManager::PlayDownHoleAudio() {
    if (engine::AudioSource* source = Live(downHoleSrc)) source->Play();
}

void VuzirBallAudioManager::PlayBigNodeAudio() {
    if (engine::AudioSource* source = Live(bigNodeAudioSrc)) source->Play();
}

}  // namespace VuzirBallGame
