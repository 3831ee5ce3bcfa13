/*
 * Counts frames between wall-clock samples and draws the result. Update handles the corner presses
 * and then the rate tick, which stores the rate and the formatted memory lines in statics. OnGUI
 * only reads those, so no profiler call is made while drawing. Start has to run before the first
 * tick, because it sets the time the first sample is measured from.
 */
#include "core/Fps.h"

#include <chrono>

#include <fmt/format.h>

#include "core/AppConst.h"
#include "engine/ComponentFactory.h"
#include "engine/Input.h"
#include "engine/Profiler.h"
#include "engine/Time.h"

namespace {

constexpr engine::Color kGreen{0.0f, 1.0f, 0.0f, 1.0f};
constexpr engine::Color kYellow{1.0f, 0.92156863f, 0.015686275f, 1.0f};
constexpr engine::Color kRed{1.0f, 0.0f, 0.0f, 1.0f};

std::int64_t WallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(engine::Time::Now().time_since_epoch()).count();
}

// Binary megabytes: 1572864 bytes give 1.5.
double Megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

void Fps::RegisterComponent() { engine::ComponentFactory::Register<Fps>(std::string(kTypeName)); }

engine::Color Fps::RateColor(std::int64_t fps) {
    if (fps > 20) return kGreen;
    if (fps >= 16) return kYellow;
    return kRed;
}

void Fps::Start() {
    style_.fontSize = 50;
    memoryStyle_.fontSize = 28;
    memoryStyle_.textColor = kYellow;
    // Left at 0, the first tick would measure from the clock's epoch and show a rate of 0.
    mLastFrameTime_ = WallMilliseconds();
}

void Fps::Update() {
    if (!ScriptFramework::AppConst::DebugMode()) return;
    ToggleByCorner();
    TickRate();
}

void Fps::ToggleByCorner() {
    const auto now = static_cast<float>(engine::Time::unscaledTime());
    // Expiry is tested before the press, so a late second press counts as the first of a new pair.
    if (toggleTapCount_ > 0 && now - toggleTapWindowStart_ > ToggleTapWindow) toggleTapCount_ = 0;
    if (!engine::Input::GetMouseButtonDown(0)) return;
    const engine::Vector3 p = engine::Input::mousePosition();
    const auto corner = static_cast<float>(ToggleCornerSize);
    // Pointer y grows upwards here, unlike the label positions in OnGUI: on a screen 1080 high the
    // square starts at y = 960.
    const bool inCorner = p.x <= corner && p.y >= static_cast<float>(engine::Screen::height()) - corner;
    if (!inCorner) {
        toggleTapCount_ = 0;
        return;
    }
    if (toggleTapCount_ == 0) {
        toggleTapCount_ = 1;
        toggleTapWindowStart_ = now;
        return;
    }
    showMemoryInfo_ = !showMemoryInfo_;
    toggleTapCount_ = 0;
}

void Fps::TickRate() {
    ++mFrameCount_;
    const std::int64_t now = WallMilliseconds();
    const std::int64_t elapsed = now - mLastFrameTime_;
    if (elapsed < 1000) return;
    // 45 frames in 1500 ms give 30; 59 frames in 1010 ms give 58.4, stored as 58.
    mLastFps = static_cast<std::int64_t>(static_cast<double>(mFrameCount_) / (static_cast<double>(elapsed) / 1000.0));
    mFrameCount_ = 0;
    mLastFrameTime_ = now;
    RefreshMemoryLines();
}

// Fills exactly MemoryLineCount slots; another line needs that constant raised first.
void Fps::RefreshMemoryLines() {
    using engine::Profiler;
    memoryLines[0] = fmt::format("Total: {:.1f}MB", Megabytes(Profiler::GetTotalAllocatedMemoryLong()));
    memoryLines[1] = fmt::format("Reserved: {:.1f}MB", Megabytes(Profiler::GetTotalReservedMemoryLong()));
    memoryLines[2] = fmt::format("Heap: {:.1f}MB", Megabytes(Profiler::usedHeapSizeLong()));
    memoryLines[3] = fmt::format("Native: {:.1f}/{:.1f}MB", Megabytes(Profiler::GetManagedUsedSizeLong()),
                                 Megabytes(Profiler::GetManagedHeapSizeLong()));
    memoryLines[4] = fmt::format("Tex: {:.1f}MB", Megabytes(Profiler::GetTextureMemoryLong()));
    memoryLines[5] = fmt::format("Gfx: {:.1f}MB", Megabytes(Profiler::GetAllocatedMemoryForGraphicsDriver()));
}

void Fps::OnGUI() {
    if (!ScriptFramework::AppConst::DebugMode()) return;
    style_.textColor = RateColor(mLastFps);
    engine::GUI::Label({0.0f, 32.0f, 64.0f, 48.0f}, "fps: " + std::to_string(mLastFps) + IPRegion, style_);
    if (!showMemoryInfo_) return;
    for (int i = 0; i < MemoryLineCount; ++i) {
        const std::string& line = memoryLines[static_cast<std::size_t>(i)];
        // Before the first sample every line is still empty, so nothing is drawn.
        if (line.empty()) continue;
        engine::GUI::Label({0.0f, static_cast<float>(90 + MemoryLineHeight * i), 600.0f,
                            static_cast<float>(MemoryLineHeight)},
                           line, memoryStyle_);
    }
}
