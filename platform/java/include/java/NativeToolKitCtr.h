#pragma once
// "com.lumbrook.nativetoolkit.NativeToolKitCtr", the app's Android device-toolkit class, as our
// Java side provides it. Reached through java::AndroidJavaClass; the methods built so far
// (java/AndroidApp.h lists the others):
//
//   GetFreeDiskSpace() -> long     free bytes on the app's storage (statvfs of the persistent
//                                  folder, or of "/" without a running engine); a failing
//                                  statvfs throws java.io.IOException.
//
// Tests may fix the answer.

#include <cstdint>
#include <optional>

namespace java {

class NativeToolKitCtr {
public:
    NativeToolKitCtr() = delete;
    static constexpr const char* kClassName = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
    // The answer of GetFreeDiskSpace from now on; nullopt: measured again.
    static void SetFreeDiskSpace(std::optional<std::int64_t> bytes);
};

}  // namespace java
