// Texts that reach the core from outside: dotted versions from the version information,
// file names from the scripts and downloads, and date patterns. None may crash; errors are
// the documented exceptions only.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/CommonUtils.h"
#include "core/DateUtils.h"
#include "core/Util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\n');
    const std::string a(all.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1));

    try {
        const int r = CommonUtils::CompareVersion(a, b);
        if (r < -1 || r > 1 || CommonUtils::CompareVersion(b, a) != -r) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    for (const bool subfolders : {false, true}) {
        try {
            ScriptFramework::Util::CheckFileName(all, subfolders);
            // An accepted name never climbs out of its folder.
            if (all.front() == '/' || all.find('\\') != std::string_view::npos || all == ".." ||
                all.substr(0, 3) == "../" || all.find("/../") != std::string_view::npos ||
                (all.size() >= 3 && all.substr(all.size() - 3) == "/.."))
                __builtin_trap();
        } catch (const std::invalid_argument&) {
        }
    }
    (void)DateUtils::FixYear(a);
    (void)CommonUtils::EscapeURL(all);
    (void)CommonUtils::CreateMD5Hash(all);
    return 0;
}
