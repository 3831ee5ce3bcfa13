// Fuzzes the readers of asset files: templates (with components that resolve object, component
// and asset references), data objects, textures, WAVE audio and the preference store file.
// The first byte picks the reader; the rest is the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../platform/engine/src/PreferenceFile.h"
#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Template.h"

namespace {

// A component with every kind of field a real one reads.
class FuzzWidget : public engine::Behaviour {
public:
    std::string TypeName() const override { return "Fuzz.Widget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override {
        context.Read(fields, "text", text);
        context.Read(fields, "count", count);
        context.Read(fields, "scale", scale);
        context.Read(fields, "flags", flags);
        if (auto it = fields.find("target"); it != fields.end()) target = context.ResolveObject(*it);
        if (auto it = fields.find("peer"); it != fields.end()) peer = context.ResolveComponent<FuzzWidget>(*it);
        if (auto it = fields.find("icon"); it != fields.end()) icon = context.ResolveAsset<engine::TextAsset>(*it);
        if (auto it = fields.find("list"); it != fields.end() && it->is_array()) {
            for (const auto& ref : *it) (void)context.ResolveObject(ref);
        }
    }
    std::string text;
    int count = 0;
    float scale = 1.0f;
    std::vector<bool> flags;
    engine::GameObject* target = nullptr;
    FuzzWidget* peer = nullptr;
    std::shared_ptr<engine::TextAsset> icon;
};

class FuzzMarker : public engine::Component {
public:
    std::string TypeName() const override { return "Fuzz.Marker"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

bool Setup() {
    engine::Debug::SetConsoleOutput(false);
    engine::ComponentFactory::Register<FuzzWidget>("Fuzz.Widget");
    engine::ComponentFactory::Register<FuzzMarker>("Fuzz.Marker");
    return true;
}

// Assets named "missing..." are absent, "bad..." malformed, the others small text assets.
std::shared_ptr<engine::Object> ResolveAsset(std::string_view path, engine::ResourceType) {
    if (path.substr(0, 7) == "missing") return nullptr;
    if (path.substr(0, 3) == "bad") throw engine::ResourceError(std::string(path), "malformed");
    return std::make_shared<engine::TextAsset>(std::string(path), "asset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = Setup();
    (void)ready;
    if (size == 0) return 0;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
            case 0: {
                auto root = engine::Template::Parse(file, "Fuzz", "fuzz.prefab.json", ResolveAsset);
                if (!root) __builtin_trap();
                break;
            }
            case 1: engine::DataObject::Parse(file, "Fuzz", "fuzz.asset.json"); break;
            case 2: engine::Texture2D::Decode(file, "Fuzz", "fuzz.tex"); break;
            case 3: engine::AudioClip::DecodeWav(file, "Fuzz", "fuzz.wav"); break;
            case 4: {
                std::string skipped;
                auto values = engine::detail::ParseStore(file, &skipped);
                // What is written must read back the same.
                if (engine::detail::ParseStore(engine::detail::SerializeStore(values), nullptr).size() != values.size())
                    __builtin_trap();
                break;
            }
        }
    } catch (const engine::ResourceError&) {
    } catch (const nlohmann::json::exception&) {
        // Only the store reader reports JSON errors this way.
        if (data[0] % 5 != 4) __builtin_trap();
    } catch (const std::runtime_error&) {
        if (data[0] % 5 != 4) __builtin_trap();
    }
    return 0;
}
