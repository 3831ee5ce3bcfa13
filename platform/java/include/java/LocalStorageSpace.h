#pragma once
// The Java classes the telemetry file service measures free space with, as our Java side
// provides them, answered from this machine:
//
//   com.zt.localstorage.VoDuvorAvodoraSpace (the app's class)
//     resolveDefaultPath() -> String        the app's internal files folder: the engine's
//                                           persistent folder
//     querySpaceBytes(String) -> long[]     {free bytes for an unprivileged process, total bytes}
//                                           of the volume holding the nearest existing folder of
//                                           the path (engine::Device::Space, the device's one
//                                           free-space reader); an empty array when no folder on
//                                           the way exists or statvfs fails
//   android.os.Environment (the platform's)
//     getDataDirectory() -> java.io.File    the user-data folder: the folder that holds the
//                                           persistent folder ("/" when it has none)
//   java.io.File
//     getAbsolutePath() -> String
//
// Array results stay valid until the calling thread's next call of the same method. Tests
// register classes of their own under these names (or none) and put these back with Restore().

#include <cstdint>
#include <string>
#include <vector>

namespace java {

class LocalStorageSpace {
public:
    LocalStorageSpace() = delete;
    static constexpr const char* kSpaceClassName = "com.zt.localstorage.VoDuvorAvodoraSpace";
    static constexpr const char* kEnvironmentClassName = "android.os.Environment";
    static constexpr const char* kFileClassName = "java.io.File";
    // {free, total} of the volume holding the nearest existing folder of path; {} when no folder
    // on the way exists or statvfs fails.
    static std::vector<std::int64_t> StatvfsSpaceBytes(const std::string& path);
    // Registers this machine's three classes again.
    static void Restore();
};

}  // namespace java
