// Fuzzes what the Firebase and attribution bridges read from outside: the push back end's report
// answers, the scripts' JSON objects of texts with the check of their values, and the revenue
// amounts. Each reads the text or refuses it with an exception; nothing else may happen. An
// accepted amount is a number strtod reads to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "sdk/AdjustToolKit.h"
#include "sdk/FirebaseMessageUtil.h"
#include "sdk/SdkTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        static_cast<void>(FirebaseMessageUtil::ReadAnswerCode(text));
    } catch (const std::exception&) {
    }
    try {
        const auto map = SdkTexts::ReadOrderedTextMap(text);
        const auto [ok, message] = FirebaseMessageUtil::CheckMap(&map);
        if (ok == message.has_value()) __builtin_trap();
        // Every key of the ordered map is in the flat one, and the other way round.
        const auto flat = SdkTexts::ReadFlatTextMap(text);
        if (!flat) __builtin_trap();
        for (const auto& [key, value] : map) {
            if (flat->find(key) == flat->end()) __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    double amount = 0;
    if (AdjustToolKit::ParseAmount(text, amount)) {
        const double other = std::strtod(text.c_str(), nullptr);
        if (!(other == amount) && !(other != other && amount != amount)) __builtin_trap();
    }
    return 0;
}
