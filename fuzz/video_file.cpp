// Fuzzes the video file reader (cached videos come from the network): what it accepts must
// write back to the same header, and a video clip asset made of the bytes must either decode to
// that header or be refused with a bundle error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Video.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (engine::Debug::SetConsoleOutput(false), true);
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    engine::VideoFileInfo info;
    bool accepted = true;
    try {
        info = engine::ParseVideoFile(bytes);
    } catch (const engine::VideoFormatError&) {
        accepted = false;
    }
    if (accepted) {
        if (info.width < 1 || info.height < 1 || info.width > engine::VideoFileInfo::kMaxSize || info.height > engine::VideoFileInfo::kMaxSize ||
            info.frameRate <= 0.0 || info.length < 0.0 || info.audioTracks.size() > engine::VideoFileInfo::kMaxTracks)
            __builtin_trap();
        const std::string again = info.Encode();
        if (again.size() > bytes.size() || bytes.substr(0, again.size()) != again) __builtin_trap();
    }
    engine::AssetBundleWriter writer;
    writer.Add("Assets/Fuzz/clip.video", engine::AssetType::VideoClip, std::string(bytes));
    auto bundle = engine::AssetBundle::LoadFromMemory(writer.Build(), "fuzz");
    try {
        auto clip = bundle->LoadAsset<engine::VideoClip>("clip");
        if (!accepted || !clip || clip->width() != info.width) __builtin_trap();
    } catch (const engine::AssetBundleError&) {
        if (accepted) __builtin_trap();
    }
    return 0;
}
