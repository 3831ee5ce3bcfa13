// Fuzzes the reading of web response header blocks (status lines, headers, folded lines).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../platform/engine/src/WebRequestTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::WebTransfer transfer;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        // Each line keeps its '\n', so even an empty one has a byte to remove and the loop ends:
        // "a\n\nb" gives "a\n", "\n" and an unterminated "b".
        std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        engine::ParseHeaderLine(transfer, line);
        input.remove_prefix(line.size());
    }
    // Checked once the whole input is in the transfer: a header stored under an empty name traps.
    for (const auto& [name, value] : transfer.responseHeaders) {
        if (name.empty()) __builtin_trap();
        (void)value;
    }
    return 0;
}
