// The shot-table tool's JSON list reader on outside text (a table file found on disk): a list
// it accepts writes and reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "minigames/ShotTableFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace F = VuzirBallGame::ShotTableFormat;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const VuzirBallGame::TestListDataClass list = F::ParseListJson(text);
        if (F::ParseListJson(F::ListJson(list)).List != list.List) std::abort();
        static_cast<void>(F::RowTable(list.List));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
