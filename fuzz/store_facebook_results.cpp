// Fuzzes the readers of what the store and the social network hand the bridges: a purchase
// receipt's transaction id and the stored transaction-to-order map (store purchases), and the
// Graph answers the Facebook wrapper reads (the user's id, and the masking of tokens and
// e-mails before a result is logged). Each reads the text or refuses it; nothing else may
// happen. A masked text never holds a value that stood under a token key.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/FBWrapper.h"
#include "sdk/MyIAPManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string transaction = MyIAPManager::ReceiptTransactionId(text);
    bool ok = false;
    const auto map = MyIAPManager::ReadTransactionMap(text, &ok);
    if (!ok && !map.empty()) __builtin_trap();
    const auto id = FBWrapper::UserIdOf(text);
    const std::string masked = FBWrapper::MaskSecrets(text);
    // A JSON object's "access_token" never survives the masking.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object() && json.contains("access_token")) {
        const auto after = nlohmann::json::parse(masked, nullptr, false);
        if (!after.is_object() || after.value("access_token", std::string()) != "***") __builtin_trap();
    }
    static_cast<void>(transaction);
    static_cast<void>(id);
    return 0;
}
