#pragma once
// The Android platform bridge: each facade operation is one call on the app's Java layer.
// Account, payment and floating-button operations go to the app's SDK object (the static
// "getSDkObj" of com.lumbrook.nativetoolkit.MainActivity, fetched once when the bridge is
// built), one JSON text per call; a text whose flat map has "_runOnUiThread" exactly "true" is
// posted through the SDK object's "runOnUiThread" instead (the entry stays in the text). Sharing,
// live chat, language, country, permission and location go to static methods of the app's
// service classes, with a class handle made for the call; the store-rating page goes to the
// rating class held from construction.
//
// Off Android nothing reaches Java: every operation keeps the base's neutral answer, and the
// handles are made on the first use on Android.
//
// ShareToApp first tries the direct image share to WhatsApp or Instagram
// (TryShareLocalImageToApp): the image is converted to PNG and handed to the share plugin
// (com.wexo.shareplugin.SharePlugin), whose result comes back on a Java thread to a callback
// object; the results wait in a locked queue and SDKMgr delivers them once per frame as
// "OnShareCallback" events, oldest first. Anything the direct share does not take goes to
// com.quorvenix.social.Share's "ShareToApp".
//
// Failures: a missing SDK object logs the operation's warning through Logger; a Java exception
// of a direct call reaches the caller after the handle is released; a text that is not a flat
// map of texts throws before Java is called. Main thread, except the share callbacks.

#include <memory>
#include <optional>
#include <string>

#include "java/Java.h"
#include "sdk/SDKBase.h"

class SDKForAndroid : public SDKBase {
public:
    SDKForAndroid();

    void SetDebugLevel(int /*level*/) override {}
    int InitSDK(const std::string& json) override;
    void Login(const std::string& json) override;
    void Logout(const std::string& json) override;
    void Pay(const std::string& json) override;
    void SubmitExtendData(const std::string& json) override;
    void CreateFloatButton(const std::string& json) override;
    void DestoryFloatButton(const std::string& json) override;
    // The bridge's own operation (not one of the base's).
    void ExitGame(const std::string& json);
    void ShareBySystem(const std::string& json) override;
    void ShareToApp(const std::string& json) override;
    void CustomShare(const std::string& /*text*/) override {}
    void GotoScorePage(const std::string& appId) override;
    void GetProductDetail(const std::string& productNumbers) override;
    std::string GetSystemLanguage() override;
    std::string GetDeviceUUID() override { return {}; }
    void Contact(const std::string& json) override;
    bool IsInstalled(const std::string& packageName) override;
    bool CheckIsEmulator() override { return false; }
    void GetLocation() override;
    bool CheckPermission(const std::string& permission) override;
    std::string GetSystemCountry() override;

    // The direct image share; true when it took the request.
    static bool TryShareLocalImageToApp(const std::string& json);
    // Hands every queued share result to SDKMgr, oldest first (called by SDKMgr each frame).
    static void DeliverPendingShareCallbacks();
    // Share results waiting now (tests).
    static std::size_t PendingShareCallbacks();

    static constexpr const char* kMainActivity = "com.lumbrook.nativetoolkit.MainActivity";
    static constexpr const char* kGoogleScore = "com.peloriagame.play.sdk.GoogleScore";
    static constexpr const char* kShareCallbackInterface = "com.wexo.shareplugin.ShareResultCallback";

private:
    bool Ready();
    int CallSdkObject(const char* warningName, const char* method, const std::string& json, bool hasResult);

    bool built_ = false;
    std::optional<java::AndroidJavaClass> javaClass_;
    std::optional<java::AndroidJavaObject> javaObj_;
    static inline std::optional<java::AndroidJavaClass> QzSDK;
};
