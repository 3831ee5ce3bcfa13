// Outside input of the update flow: the version-information answer and a downloaded app
// package. Both must end in a record or a clear error, never a crash.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "hotupdate/NewUpdateData.h"
#include "core/AppPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)NewUpdateData::Parse(text);
    } catch (const NewUpdateDataError&) {
    }
    static const std::string path = "/tmp/radav_fuzz_package_" + std::to_string(::getpid()) + ".apk";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    try {
        (void)AppPackage::Read(path);
    } catch (const AppPackageError&) {
    }
    return 0;
}
