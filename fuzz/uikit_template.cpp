// Templates carrying the widget toolkit's components (templates come from downloaded bundles):
// malformed fields are refused with engine::ResourceError, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/Assets.h"
#include "engine/Template.h"
#include "uikit/UIKit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (uikit::RegisterComponents(), true);
    static_cast<void>(registered);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto root = engine::Template::Parse(text, "Fuzz", "fuzz", [](std::string_view, engine::ResourceType) {
            return std::shared_ptr<engine::Object>();
        });
        for (const auto& w : root->GetComponentsInChildren<uikit::UIWidget>()) {
            static_cast<void>(w->localRect());
            static_cast<void>(w->finalAlpha());
        }
        for (const auto& l : root->GetComponentsInChildren<uikit::UILabel>()) static_cast<void>(l->printedText());
    } catch (const engine::ResourceError&) {
    }
    return 0;
}
