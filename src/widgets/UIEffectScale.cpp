/*
 * Sets an object's scale once from the screen width and asks dynamic fonts to prepare a fixed set
 * of characters. The two components share no state; the font one keeps a process-wide map, so
 * several components listing one font cause a single request.
 */
#include "widgets/UIEffectScale.h"

#include <map>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Resources.h"

void UIEffectScale::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "width", width);
}

void UIEffectScale::Start() {
    if (width == 0.0f) return;  // no design width: nothing to scale against
    // A 960 pixel screen with a width of 1920 gives 0.5. The result replaces localScale and is not
    // multiplied into it.
    const float s = static_cast<float>(engine::Screen::width()) / width;
    gameObject()->localScale = {s, s, s};
}

namespace {

// Fonts already filled in this process; a font that no longer exists is dropped at the next fill.
std::map<std::weak_ptr<engine::Font>, bool, std::owner_less<std::weak_ptr<engine::Font>>>& AlreadyFixMap() {
    static std::map<std::weak_ptr<engine::Font>, bool, std::owner_less<std::weak_ptr<engine::Font>>> map;
    return map;
}

}  // namespace

bool DynamicFontFix::AlreadyFixed(const engine::Font& font) {
    for (const auto& [weak, fixed] : AlreadyFixMap()) {
        // An expired entry locks to null and so cannot match the address of a live font.
        if (weak.lock().get() == &font) return fixed;
    }
    return false;
}

void DynamicFontFix::Awake() {
    auto& map = AlreadyFixMap();
    std::erase_if(map, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& font : baseFonts) {
        if (!font || map.contains(font)) continue;
        // Recorded before the load, so a font listed twice is skipped the second time.
        map[font] = true;
        std::shared_ptr<engine::Object> asset;
        try {
            asset = engine::Resources::Load(kCharacterSetResource, engine::ResourceType::Any);
        } catch (const std::exception& e) {
            engine::Debug::LogWarning(std::string("DynamicFontFix: ") + e.what());
        }
        auto text = std::dynamic_pointer_cast<engine::TextAsset>(asset);
        if (!text) continue;
        font->RequestCharactersInTexture(text->text());
    }
}
