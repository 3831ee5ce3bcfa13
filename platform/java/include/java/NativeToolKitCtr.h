#pragma once
// "com.lumbrook.nativetoolkit.NativeToolKitCtr", the app's Android device-toolkit class, as our
// Java side provides it. Reached through java::AndroidJavaClass; the methods built so far
// (java/AndroidApp.h lists the others):
//
//   GetFreeDiskSpace() -> long     free bytes on the app's storage (engine::Device::Space of the
//                                  persistent folder, or of "/" without a running engine); a
//                                  folder that cannot be measured throws java.io.IOException.
//
// Tests may fix the answer (the device's free-space fact: every reader answers it).

#include <cstdint>
#include <optional>

namespace java {

class NativeToolKitCtr {
public:
    NativeToolKitCtr() = delete;
    static constexpr const char* kClassName = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
    // The device's free bytes from now on (engine::DeviceFacts::fixedFreeBytes); nullopt:
    // measured again.
    static void SetFreeDiskSpace(std::optional<std::int64_t> bytes);
};

}  // namespace java
