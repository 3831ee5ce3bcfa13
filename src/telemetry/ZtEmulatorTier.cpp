/*
 * Weighs a numeric score against substring tests on the evidence text. A low score settles the
 * verdict alone, while the highest verdict needs both a high score and strong evidence. Compute
 * asks HasStrongEvidence, which tries the renderer of the gl item, then the kelvo_gpu item, then
 * the marker list. The renderer tests share one vendor list, so they agree on which angle
 * renderers are benign.
 */
#include "telemetry/ZtEmulatorTier.h"

#include <algorithm>
#include <cctype>

namespace Zt {
namespace {

constexpr std::string_view kStrongMarkers[] = {
    "ro.kernel.qemu", "hw=",          "fp/product",      "emu_files",          "abi=x86",         "cpuinfo_x86",
    "abi_cpuinfo_mismatch",           "known_vendor",    "mumu_signal",        "ldplayer_signal", "bluestacks_signal",
    "nox_signal",     "ro.hardware.qemu", "init.svc.qemud", "cpuinfo_vm",      "kelvo_name",      "kelvo_x86"};

constexpr std::string_view kBenignAngleVendors[] = {
    "samsung", "xclipse", "adreno", "mali", "powervr", "immortalis", "tegra",
    "vivante", "kirin",   "maleoon", "huawei", "imgtec", "arm"};

constexpr std::string_view kSuspiciousRenderers[] = {
    "swiftshader", "llvmpipe", "angle", "virtualbox", "vmware", "microsoft basic render",
    "nemu",        "bluestacks", "translator", "softpipe"};

bool Contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

std::string TrimLower(std::string_view text) {
    // The cast keeps bytes above 127 from reaching isspace as negative values, which is undefined
    // behaviour.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

}  // namespace

bool ZtEmulatorTier::ContainsAny(std::string_view haystack, std::span<const std::string_view> needles) {
    for (std::string_view n : needles) {
        // An empty needle is found in every text, so without the check one empty entry would make
        // each call answer true.
        if (!n.empty() && Contains(haystack, n)) return true;
    }
    return false;
}

int ZtEmulatorTier::Compute(int score, std::string_view evidence) {
    if (score < SuspectScoreThreshold) return Real;
    // A score of 7 with "none" stays Suspect; the same score with an "hw=" item is Emulator.
    if (score >= EmulatorScoreThreshold && HasStrongEvidence(evidence)) return Emulator;
    return Suspect;
}

const char* ZtEmulatorTier::TierLabel(int tier) {
    if (tier == Suspect) return "疑似";
    if (tier == Emulator) return "模拟器";
    return "真机";
}

bool ZtEmulatorTier::IsBenignAngleRenderer(std::string_view rendererLower) {
    if (rendererLower.empty() || !Contains(rendererLower, "angle")) return false;
    return ContainsAny(rendererLower, kBenignAngleVendors);
}

bool ZtEmulatorTier::IsSuspiciousGpuRenderer(std::string_view rendererLower) {
    // The benign test has to come first because "angle" is itself a suspicious word: "angle
    // (adreno 650)" would match it otherwise.
    if (rendererLower.empty() || IsBenignAngleRenderer(rendererLower)) return false;
    return ContainsAny(rendererLower, kSuspiciousRenderers);
}

bool ZtEmulatorTier::EvidenceContainsStrongGl(std::string_view evidence) {
    const auto at = evidence.find("gl=");
    if (at == std::string_view::npos) return false;
    const std::string_view rest = evidence.substr(at + 3);
    // From "gl=ANGLE (Adreno 650)(+3)" the cut at "(+" leaves "angle (adreno 650)", which is
    // benign, so the answer is false. With neither end mark, the whole rest is taken as the
    // renderer.
    auto end = rest.find("(+");
    if (end == std::string_view::npos) end = rest.find(';');
    const std::string renderer = TrimLower(rest.substr(0, end));
    if (renderer.empty()) return false;
    return !IsBenignAngleRenderer(renderer);
}

bool ZtEmulatorTier::EvidenceKelvoGpuFromBenignAngle(std::string_view evidence) {
    if (!Contains(evidence, "gl=")) return false;
    return !EvidenceContainsStrongGl(evidence);
}

bool ZtEmulatorTier::HasStrongEvidence(std::string_view evidence) {
    if (evidence.empty() || evidence == "none") return false;
    if (EvidenceContainsStrongGl(evidence)) return true;
    // A strong gl item has already returned, so kelvo_gpu counts here just when the evidence has
    // no "gl=" at all. A benign or empty renderer beside it cancels it.
    if (Contains(evidence, "kelvo_gpu") && !EvidenceKelvoGpuFromBenignAngle(evidence)) return true;
    return ContainsAny(evidence, kStrongMarkers);
}

}  // namespace Zt
