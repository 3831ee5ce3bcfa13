#pragma once
// ZtEmulatorTier: turns the collector's emulator score and evidence text into a three-way
// verdict (real device, suspect, emulator) and judges graphics renderer names. Stateless, pure
// functions; any thread.
//
// The evidence is a list of items joined by ";" (a name, optionally "=" and a value, usually
// followed by its weight "(+N)"); "none" stands for no evidence. Only substrings are searched,
// case-sensitively; renderer names are expected in lower case.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace Zt {

class ZtEmulatorTier {
public:
    ZtEmulatorTier() = delete;
    static constexpr int Real = 0;
    static constexpr int Suspect = 1;
    static constexpr int Emulator = 2;
    static constexpr int SuspectScoreThreshold = 3;
    static constexpr int EmulatorScoreThreshold = 6;

    // Below 3: Real; 6 or more with strong evidence: Emulator; otherwise Suspect.
    static int Compute(int score, std::string_view evidence);
    static bool IsHighConfidenceEmulator(int tier) { return tier == Emulator; }
    // "疑似", "模拟器", or "真机" for every other value.
    static const char* TierLabel(int tier);
    // A name with "angle" and a known hardware vendor word.
    static bool IsBenignAngleRenderer(std::string_view rendererLower);
    // Not benign, and holds a software or virtual renderer word.
    static bool IsSuspiciousGpuRenderer(std::string_view rendererLower);
    static bool HasStrongEvidence(std::string_view evidence);

    // The renderer of the first "gl=" item names a non-benign renderer.
    static bool EvidenceContainsStrongGl(std::string_view evidence);
    // A "gl=" item is present and its renderer is empty or benign.
    static bool EvidenceKelvoGpuFromBenignAngle(std::string_view evidence);
    // Any non-empty word of the list is a substring of haystack.
    static bool ContainsAny(std::string_view haystack, std::span<const std::string_view> needles);
    static bool ContainsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
        return ContainsAny(haystack, std::span<const std::string_view>(needles.begin(), needles.size()));
    }
};

}  // namespace Zt
