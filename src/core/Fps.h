#pragma once
// The on-screen frame-rate and memory read-out. Nothing adds it; a scene or a template may
// carry it (type name "Fps"). It works in debug mode only: outside it neither the frame nor the
// interface pass does anything.
//
// Every frame: the corner toggle (two presses of the first pointer button in the top-left
// square of ToggleCornerSize pixels within ToggleTapWindow seconds of unscaled time flip the
// memory lines; a press elsewhere, or a first press older than the window, starts over), then
// the rate tick (once at least 1000 ms of wall-clock time have passed since the last sample:
// frames / elapsed seconds, cut to an integer, into mLastFps, and the memory lines re-read from
// the engine's profiler counters).
//
// Every interface pass: "fps: " + rate + IPRegion at (0, 32, 64 x 48), green above 20 fps,
// yellow from 16 to 20, red below 16; with the memory lines shown, each non-empty one at
// y = 90 + 36 x its index (600 x 36).
//
// The statics are the process's read-out, shared by every instance. Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/GUI.h"

class Fps : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "Fps";
    std::string TypeName() const override { return std::string(kTypeName); }
    // Lets templates and scenes carry the component.
    static void RegisterComponent();

    static constexpr int MemoryLineCount = 6;
    static constexpr int MemoryLineHeight = 36;
    static constexpr int ToggleCornerSize = 120;
    static constexpr float ToggleTapWindow = 1.0f;

    // The rate's colours (the engine's green, yellow and red) by rate.
    static engine::Color RateColor(std::int64_t fps);

    // The last measured rate; the text shown after it (the UI functions' debug-text update
    // writes it); the scripts' debug text; the memory read-out ("" until the first sample).
    static inline std::int64_t mLastFps = 0;
    static inline std::string IPRegion;
    static inline std::string debugString;
    static inline std::array<std::string, MemoryLineCount> memoryLines{};
    static void UpdateIPRegion(std::string text) { IPRegion = std::move(text); }

    bool showMemoryInfo() const { return showMemoryInfo_; }

protected:
    void Start() override;
    void Update() override;
    void OnGUI() override;

private:
    void ToggleByCorner();
    void TickRate();
    static void RefreshMemoryLines();

    engine::GUIStyle style_;
    engine::GUIStyle memoryStyle_;
    bool showMemoryInfo_ = false;
    std::int32_t toggleTapCount_ = 0;
    float toggleTapWindowStart_ = 0.0f;
    std::int64_t mFrameCount_ = 0;
    std::int64_t mLastFrameTime_ = 0;
};
