#pragma once
// The device toolkit: a component on its own scene object "NativeToolkit", made on first use,
// with functions the scripts call for device features that need the Java side or the engine:
// screenshots and saved images, picked and camera images, dialogs, the rating prompt, contacts,
// e-mail, local notifications, the location service, locale codes, LINE sign-in, app download
// and install, the Android API level and the Android 8 crash work-around.
//
// Each Android feature is one static call on the app's class
// com.lumbrook.nativetoolkit.NativeToolKitCtr (handle made with the instance on Android); off
// Android the Java-calling functions do nothing and give the neutral answer. The Java side's
// later results come as messages with one text to the scene object (OnPickImage,
// OnCameraFinished, OnPickContactFinished, OnDialogPress, OnRatePress, OnDownloadChange) and are
// raised as events for the scripts. A Java exception reaches the caller. Contact data is never
// logged.
//
// Saves (SaveImage, SaveScreenshot, ScreenShotCameraSaveImage) encode PNG for the type "png"
// and JPEG at quality 75 for any other type; on Android they write into the persistent-data
// folder (a screenshot into its album folder), raise "ImageSaveError" with the reason when the
// capture or the write fails or a file or album name is not a plain name (a capture of an area
// that is not finite, is negative or is past the texture limit fails), and 0.5 s of real time later raise
// "OnImageSave" / "OnScreenShot" with "res" (whether the file was written) and "path". Main
// thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "java/Java.h"

namespace engine {
class Texture2D;
}

class NativeToolkit : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "NativeToolkit";
    static constexpr const char* kToolkitClass = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
    std::string TypeName() const override { return std::string(kTypeName); }

    enum class ImageType { IMAGE = 0, SCREENSHOT = 1 };

    static NativeToolkit* Instance();

    // ---- images ----
    // The screenshot camera, once (a second call does nothing while its object exists).
    static void CreateScreenShotCamera();
    // Throws std::logic_error before CreateScreenShotCamera.
    static void ScreenShotCameraSaveImage(const std::string& fileName, const std::string& albumName, const std::string& fileType,
                                          engine::Rect screenArea);
    static void SaveScreenshot(const std::string& fileName, const std::string& albumName, const std::string& fileType,
                               engine::Rect screenArea);
    static void SaveImage(const std::shared_ptr<engine::Texture2D>& texture, const std::string& fileName, const std::string& fileType);
    static void PickImage(const std::string& json);
    static void TakeCameraShot(const std::string& json);
    // A texture decoded from the file; nothing for "Cancelled". A missing file throws; a file that
    // does not decode gives nothing, with a warning.
    static std::shared_ptr<engine::Texture2D> LoadImageFromFile(const std::string& path);
    static void SaveToGallery(const std::string& path);
    static void WinExecuteImage(const std::string& /*fileName*/) {}

    // ---- dialogs, contacts, e-mail ----
    static void PickContact();
    static void OnIOSContact(const std::string& text);
    static void SendEmail(const std::string& subject, const std::string& body, const std::string& attachmentPath,
                          const std::string& to, const std::string& cc, const std::string& bcc);
    static void ShowConfirm(const std::string& title, const std::string& message, const std::string& callback,
                            const std::string& positive, const std::string& negative);
    static void ShowAlert(const std::string& title, const std::string& message, const std::string& callback, const std::string& button);
    static void RateApp(const std::string& title, const std::string& message, const std::string& positive, const std::string& neutral,
                        const std::string& negative, const std::string& storeId, const std::string& callback);

    // ---- location and locale ----
    static bool StartLocation();
    static float GetLongitude();
    static float GetLatitude();
    static void StopLocation();
    static std::string GetCountryCode();
    static std::string GetLanguageCode();

    // ---- notifications ----
    static void ScheduleLocalNotification(const std::string& title, const std::string& message, int id, int delayInMinutes,
                                          const std::string& sound, bool vibrate, const std::string& smallIcon, const std::string& largeIcon);
    static void ClearLocalNotification(int id);
    static void ClearAllLocalNotifications();
    static bool WasLaunchedFromNotification();

    // ---- LINE, download, install, device ----
    void LineLogin();
    void LineLogout();
    void DownloadApp(const std::string& url, const std::string& savePath);
    // Hands the package to the system installer after AppPackage::VerifyForInstall: a package of
    // another app or signer is not installed (a warning with the path).
    void InstallApk(const std::string& path);
    // The Android API level; 0 on other platforms.
    int GetAPILevel();
    void LoadUrl(const std::string& url, int top, int left, int bottom, int right);
    static void OpenURL(const std::string& url);
    // On Android the crash work-around's TryFix(true) and its result; false on other platforms.
    static bool FixAndroidOCrash();
    static void GameInfoInit(const std::string& /*userId*/, const std::string& /*userName*/, const std::string& /*channel*/,
                             int /*userType*/, const std::string& /*version*/) {}

    // App-download progress texts (the scripts add handlers).
    static engine::Multicast<const std::string&>& OnDownload();

    // ---- the Java side's messages ----
    void OnPickImage(const std::string& path);
    void OnCameraFinished(const std::string& path);
    void OnPickContactFinished(const std::string& json);
    void OnDialogPress(const std::string& button);
    void OnRatePress(const std::string& answer);
    void OnDownloadChange(const std::string& progress);

protected:
    void Awake() override;
    void OnDestroy() override;
    void OnMessage(std::string_view method, const std::string& arg) override;

private:
    // Encodes and writes the texture (see the header); a non-empty `failure` (a capture that
    // failed) or no texture raises "ImageSaveError" with the reason, then the kind's event with
    // "res" false.
    engine::Routine SaveRoutine(std::shared_ptr<engine::Texture2D> texture, std::string fileType, std::string path, bool pathOk,
                                ImageType kind, std::string failure = {});
    engine::Routine ScreenshotRoutine(std::string fileName, std::string albumName, std::string fileType, engine::Rect area);
    engine::Routine DeliverPicked(std::string path);
    static const java::AndroidJavaClass* Toolkit();
};
