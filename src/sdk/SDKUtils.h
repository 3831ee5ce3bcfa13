#pragma once
// The scripts' door to the app's platform SDK (sign-in, payment, sharing, store page, live chat,
// system language and country, permissions): static functions forwarding to one platform
// bridge, an SDKForAndroid made on the first use of any member and kept for the process. Without
// a bridge each function would give the fallback below. Failures inside the bridge, and one
// while building it, reach the caller. Main thread only.

#include <string>

class SDKBase;

class SDKUtils {
public:
    SDKUtils() = delete;

    static int InitSDK(const std::string& json);  // -1 without a bridge
    static void Login(const std::string& json);
    static void Logout(const std::string& json);
    static void Pay(const std::string& json);
    static void SubmitExtendData(const std::string& json);
    static void SetDebugLevel(int level);
    static void CreateFloatButton(const std::string& json);
    static void DestoryFloatButton(const std::string& json);
    // Only when the app runs on Android; elsewhere the bridge is not reached.
    static void ExitGame(const std::string& json);
    static void ShareBySystem(const std::string& json);
    static void ShareToApp(const std::string& json);
    static void Contact(const std::string& json);
    static void CustomShare(const std::string& text);
    static void GotoScorePage(const std::string& appId);
    static void GetProductDetail(const std::string& productNumbers);
    static std::string GetSystemLanguage();  // "" without a bridge
    static std::string GetDeviceUUID();      // ""
    static bool IsInstalled(const std::string& packageName);  // true without a bridge
    static bool CheckIsEmulator();           // false
    static void GetGPSData();                // the bridge's GetLocation
    static bool CheckPermission(const std::string& permission);  // false without a bridge
    static std::string GetSystemCountry();   // ""

    // The bridge, made on first use.
    static SDKBase* Bridge();
};
