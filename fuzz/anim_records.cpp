// Fuzzes the two readers of downloaded animation data. The first byte picks the reader, the
// rest is its input:
//   even: the frame-animation record (JSON, keys in any case), then the player's per-frame step
//         over what it accepts, with frame times taken from the input, from the start delay
//         through passes, pauses and the end;
//   odd:  the tween configuration (a data object of RadavTween.TAnimData or TGroupAnimData),
//         then the path re-targeting of every path entry it accepts.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/Assets.h"
#include "engine/Debug.h"
#include "widgets/CurveUtility.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/TAnimData.h"

namespace {

void FrameRecord(std::string_view text) {
    auto record = FrameAnimation::Parse(text);
    if (!record) return;
    for (const auto& f : record->Frames) {
        if (!(f.Delta >= 0.0f)) __builtin_trap();
    }
    FrameAnimPlayer player;
    player.anim = *record;
    player.StartDelay = static_cast<float>(text.size() % 7) * 0.05f;
    player.state = FrameAnimPlayState::Ready;
    const int frames = static_cast<int>(player.anim->Frames.size());
    for (std::size_t i = 0; i < 64 && player.state != FrameAnimPlayState::End; ++i) {
        const unsigned char b = i < text.size() ? static_cast<unsigned char>(text[i]) : 17;
        player.Step(static_cast<float>(b) / 64.0f);
        if (frames > 0 && (player.frameIndex < 0 || player.frameIndex >= frames)) __builtin_trap();
    }
}

void TweenConfig(std::string_view text) {
    std::shared_ptr<engine::DataObject> data;
    try {
        data = engine::DataObject::Parse(text, "Fuzz", "fuzz.asset");
        if (data->dataType() == "RadavTween.TGroupAnimData") {
            (void)engine::DataObject::As<RadavTween::TGroupAnimData>(data);
            return;
        }
        auto record = engine::DataObject::As<RadavTween::TAnimData>(data);
        if (!record) return;
        for (const auto* list : {&record->anims, &record->childAnims}) {
            for (const auto& entry : *list) {
                if (entry.easeType < 0 || entry.easeType > 37 || entry.rotateMode < 0 || entry.rotateMode > 3) __builtin_trap();
                if (entry.wps.size() < 2) continue;
                auto path = RadavTween::CurveUtility::CalculatePath(entry.wps, entry.wps.front(), entry.endValue);
                if (path.size() != entry.wps.size()) __builtin_trap();
            }
        }
    } catch (const engine::ResourceError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (engine::Debug::SetConsoleOutput(false), true);
    (void)quiet;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        FrameRecord(text);
    } else {
        TweenConfig(text);
    }
    return 0;
}
