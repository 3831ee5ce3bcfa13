// Material and shader files (they come in downloaded bundles and built-in resources): the
// readers refuse what is malformed with ResourceError and never crash; what they accept can
// be copied and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/Assets.h"
#include "engine/Rendering.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<engine::Shader> shader;
    try {
        shader = engine::Shader::Parse(text, "fuzz", "fuzz.shader.json");
        static_cast<void>(shader->HasProperty(engine::PropertyToID("_MainTex")));
    } catch (const engine::ResourceError&) {
    }
    try {
        auto material = engine::Material::Parse(text, "fuzz", "fuzz.mat.json", [&](std::string_view) { return shader; });
        engine::Material copy(*material);
        static_cast<void>(copy.renderQueue());
        static_cast<void>(copy.GetVector(engine::PropertyToID("_Area")));
        for (const auto& k : copy.shaderKeywords()) static_cast<void>(copy.IsKeywordEnabled(k));
    } catch (const engine::ResourceError&) {
    }
    engine::Shader::ResetRegistry();
    return 0;
}
