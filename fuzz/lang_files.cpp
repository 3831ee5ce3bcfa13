// The localisation's file readers (label files come in content bundles, the language list and
// client texts from the package or a copy of it): any bytes give tables or a refused list,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/MultiLanguageUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    YarrowhallLabelLanguageData labels("en", YarrowhallLabelLanguageData::SplitLines(text));
    labels.InterpretText(YarrowhallLabelLanguageData::SplitLines(text));
    auto table = MultiLanguageUtil::ParseCSLocalizable(MultiLanguageUtil::SplitTextLines(text));
    static_cast<void>(table.size());
    for (const char* key : {"", "radav"}) {
        try {
            static_cast<void>(MultiLanguageUtil::ParseLanguageList(text, key));
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
