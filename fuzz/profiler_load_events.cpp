// Load-event stamping on the engine's load-event text: any text never fails, and a JSON array of
// objects comes out as one stamped object per element, each a valid JSON object whose first
// member is "localFrame" (7).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/ZtProfilerRawCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = "[";
    bool first = true;
    Zt::ZtProfilerRawCapture::AppendStampedLoadEvents(text, 7, &out, first);
    out += "]";
    if (first != (out == "[]")) std::abort();

    const auto in = nlohmann::ordered_json::parse(text, nullptr, false);
    if (in.is_discarded() || !in.is_array()) return 0;
    for (const auto& element : in) {
        if (!element.is_object()) return 0;
    }
    const auto stamped = nlohmann::ordered_json::parse(out, nullptr, false);
    if (stamped.is_discarded() || !stamped.is_array() || stamped.size() != in.size()) std::abort();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto& e = stamped[i];
        if (!e.is_object() || e.empty() || e.begin().key() != "localFrame") std::abort();
        // An event with a "localFrame" of its own keeps it (the later member wins).
        if (!in[i].contains("localFrame") && e.begin().value() != 7) std::abort();
    }
    return 0;
}
