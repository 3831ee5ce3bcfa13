// The tracking SDK's JSON reader on outside text, at the depths its callers use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tracking/OvraJsonParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int depth : {1, Wexo_SDK::OvraJsonParser::DefaultMaxDepth, Wexo_SDK::OvraJsonParser::UnlimitedDepth}) {
        Wexo_SDK::JsonObject out;
        if (Wexo_SDK::OvraJsonParser::TryDeserialize(text, out, depth)) {
            // What was read writes and reads back.
            Wexo_SDK::JsonObject again;
            Wexo_SDK::OvraJsonParser::TryDeserialize(Wexo_SDK::OvraJsonParser::SerializeDictionary(out), again, depth);
        }
    }
    return 0;
}
