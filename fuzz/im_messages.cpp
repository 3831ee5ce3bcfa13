// Completion texts of the messaging service (sent messages, history pages): read as messages
// and their contents taken, as the chat bridge does; nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "im/TencentIMSDK.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return 0;
    try {
        if (parsed.is_array()) {
            for (const auto& m : im::MessagesFromJson(parsed)) {
                im::MessageToJson(m).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        } else if (parsed.is_object()) {
            im::MessageToJson(im::MessageFromJson(parsed)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    } catch (const nlohmann::json::exception&) {
        // A record of the wrong shape is refused with the reader's error.
    }
    return 0;
}
