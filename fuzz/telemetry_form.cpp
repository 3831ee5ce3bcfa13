// The collect form's escaper and the emulator-evidence scans on outside text (the Java layer's
// evidence and renderer names): escaping decodes back to the input, the scans never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/ZtEmulatorTier.h"
#include "telemetry/ZtFormText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string escaped = Zt::FormText::Escape(text);
    if (Zt::FormText::Unescape(escaped) != text) std::abort();
    for (char c : escaped) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                           c == '_' || c == '~' || c == '%';
        if (!plain) std::abort();
    }
    if (Zt::FormText::Utf16Length(text) > size) std::abort();
    const int score = size > 0 ? data[0] % 12 : 0;
    const int tier = Zt::ZtEmulatorTier::Compute(score, text);
    if (tier < 0 || tier > 2) std::abort();
    static_cast<void>(Zt::ZtEmulatorTier::HasStrongEvidence(text));
    static_cast<void>(Zt::ZtEmulatorTier::IsSuspiciousGpuRenderer(text));
    static_cast<void>(Zt::ZtEmulatorTier::EvidenceKelvoGpuFromBenignAngle(text));
    return 0;
}
