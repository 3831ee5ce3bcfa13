// Fuzzes the readers of the texts the platform bridges take from the scripts and the Java side:
// the flat map of an SDK-object call, the share request and the picked contact. Each either
// reads the text or refuses it with an exception; nothing else may happen. A text that reads as
// a flat map reads as a share request too, and its entries stay texts.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "sdk/SdkTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool flat = false;
    try {
        const auto map = SdkTexts::ReadFlatTextMap(text);
        if (!map && !text.empty()) __builtin_trap();
        flat = map.has_value();
    } catch (const std::exception&) {
    }
    try {
        const auto request = SdkTexts::ReadShareRequest(text);
        if (flat && !request) __builtin_trap();
    } catch (const std::exception&) {
        if (flat) __builtin_trap();
    }
    try {
        const auto contact = SdkTexts::ReadContact(text);
        static_cast<void>(contact);
    } catch (const std::exception&) {
        if (flat) __builtin_trap();
    }
    return 0;
}
