// The local log buffer's index file and archives handed to the zip extraction: arbitrary bytes
// never crash either, and an archive never writes outside its output folder.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ADLocalLog.h"
#include "core/ZipUtils.h"
#include "engine/Debug.h"
#include "java/NativeToolKitCtr.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path base = [] {
        engine::Debug::SetConsoleOutput(false);
        java::NativeToolKitCtr::SetFreeDiskSpace(std::int64_t{1} << 40);
        const fs::path p = fs::temp_directory_path() / ("radav_fuzz_zip_" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        try {
            (void)ADLocalLog::ParseIndex(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        } catch (const std::exception&) {
        }
        return 0;
    }
    const fs::path sandbox = base / "sandbox";
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    (void)ZipUtils::DecompressFileGZipBytes(bytes, (sandbox / "out").string());
    for (const auto& entry : fs::directory_iterator(base)) {
        if (entry.path() != sandbox) std::abort();  // written beside the sandbox
    }
    for (const auto& entry : fs::directory_iterator(sandbox)) {
        if (entry.path().filename() != "out") std::abort();  // written outside the output folder
    }
    return 0;
}
