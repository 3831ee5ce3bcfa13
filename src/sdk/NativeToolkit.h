#pragma once
// The device toolkit: a component on its own scene object "NativeToolkit", made on first use.
// On Android it talks to the app's Java class com.lumbrook.nativetoolkit.NativeToolKitCtr.
// Completed by the SDK bridges work: only the members used so far.

#include <string>
#include <string_view>

#include "engine/Component.h"

class NativeToolkit : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "NativeToolkit";
    std::string TypeName() const override { return std::string(kTypeName); }

    static NativeToolkit* Instance();

    // The Android API level; 0 on other platforms.
    int GetAPILevel();
    // On Android the crash work-around's TryFix(true) and its result; false on other platforms.
    // An error of the Java call reaches the caller.
    static bool FixAndroidOCrash();
    // On Android hands the package at path to the system installer; nothing on other
    // platforms. The caller has checked the package's name and signing certificate first.
    static void InstallApk(const std::string& path);
};
