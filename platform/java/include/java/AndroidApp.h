#pragma once
// The app's own Java side, as our Java layer provides it: the classes the system calls by name,
// each declared with its method table (java/JavaClassDef.h), working on one process-wide state
// below. What the system reads back from these classes comes from that state; what it asks of
// them is kept in the record (Actions), so a test (or the player's demo) sees what happened.
//
//   com.lumbrook.nativetoolkit.MainActivity  static getSDkObj() -> the SDK object (null while
//       hasSdkObject is false). The SDK object: Init(String) -> int (initResult); Login, Logout,
//       Pay, SubmitExtendData, CreateFloatButton, DestoryFloatButton, ExitGame (String);
//       runOnUiThread(Runnable): the task runs later on the Java UI thread (JavaUiThread);
//       getProductDetail(String); googleLogin(), googleLogout(); initIAP(String, String);
//       initiatePurchaseFlow, consumeProduct, vivoPurchases (String); queryPurchases(),
//       refreshLocalPurchases().
//   com.lumbrook.nativetoolkit.NativeToolKitCtr  the device toolkit's statics: initBattery,
//       getBattery, initWifi, getWifiState (answers nothing), getContact() -> String,
//       openPhoneMessage(String), isNotifyEnabled/isGpsEnable/wasLaunchedFromNotification ->
//       boolean, jump2Notification, GetLocation, getSysLocation, openGPS, openAppDetailsSetting,
//       openSystemUI(String), getAndroidID/getLocale/getLanuageCode -> String (the device facts
//       of engine/DeviceFacts.h: androidId, country, language as Java writes it: "in" for
//       Indonesian, "iw" Hebrew, "ji" Yiddish), GetFreeDiskSpace() -> long (engine::Device::Space
//       of the persistent folder; a folder that cannot be measured throws java.io.IOException), getAPILevel() -> int, pickImageFromGallery/takeCameraShot(String),
//       pickContact(), sendEmail(6 Strings), showConfirm(4 Strings), showAlert(3 Strings),
//       rateThisApp(5 Strings), scheduleLocalNotification(String, String, int, int, String,
//       boolean, String, String), clearLocalNotification(int), clearAllLocalNotifications(),
//       downloadApp(String, String), installApk(String).
//       The later answers go, from the UI thread, as messages with one text to the scene object
//       "NativeToolkit" (engine::GameObject::SendMessageTo): OnPickImage / OnCameraFinished (the
//       state's picked or camera path, or "Cancelled"), OnPickContactFinished (the state's
//       contact JSON), OnDialogPress ("Yes" for the positive button, else the pressed button's
//       text), OnRatePress (the pressed button's text), OnDownloadChange ("100" after copying a
//       local or file:// source to the save path, "-1" when it cannot be read).
//   com.lumbrook.nativetoolkit.FixAndroidOCrash  static TryFix(boolean) -> boolean (tryFixResult).
//   com.corlanix.sdk.LineSDK  a constructor without arguments, instance LineLogin(); static field
//       currentActivity (an object with LineLogout()).
//   com.quorvenix.social.Share  ShareBySystem(String), ShareToApp(String), IsInstalled(String)
//       -> boolean (installedPackages); the Facebook shares InitFacebookShare() -> boolean (true),
//       facebookImageShareUrl, facebookImageShareLocal, fecebookVideoShare (String),
//       facebookTextShare(String, String).
//   com.google.pay.util.GoogleIAPUtils  Google Play billing, recorded as "gp <method> <arguments>";
//       its results go later, from the UI thread, to the scene object "SDKMgr" as
//       AndroidNotifyHandle(JSON text):
//       initIAP(ids, key): ids a JSON array of product ids -> {"Method":"ProductList",
//           "stateCode":"0","dataList":[{"id":...}...]}; anything else or none ->
//           {"Method":"ProductList","stateCode":"-1","result":"NoProductsAvailable"}.
//       initiatePurchaseFlow(info): info {"productId","orderId"} or a product id alone ->
//           {"Method":"IAP", ...} by billingAnswer: Purchased "stateCode":"0","purchase" (the
//           receipt: JSON text {"productId","purchaseToken","orderId"}),"productId","orderId";
//           Cancelled "1","result":"User Purchase Cancel.","orderId"; Failed "-1","result":
//           billingFailure,"orderId"; Silent: no answer. A product that the last initIAP did not
//           name (or no initIAP) -> "-1","result":"ProductUnavailable". A purchase is kept
//           until consumed.
//       consumeProduct(receipt or token): forgets that purchase; no answer.
//       queryPurchases(), refreshLocalPurchases(): the "IAP" purchase answer again for every
//           purchase not consumed yet.
//   (com.lumbrook.nativetoolkit.Main, the push service, is services::PushService.)
//   com.quorvenix.social.LiveChatWindowActivity  openLivechat(String).
//   com.quorvenix.util.Util  getSystemLanguage(), getSystemCountry() -> String (the device's
//       language, as getLanuageCode, and country);
//       checkPermission(String) -> boolean (engine::Permission); RequestRecordPermission().
//   com.quorvenix.util.HalcyraLocationUtils  getLocation().
//   com.quorvenix.util.ClipboardTools  copyTextToClipboard(String), getTextFromClipboard() -> String:
//       the device's one clipboard, engine::Clipboard.
//   com.quorvenix.util.NotifiCationUtil  OpenNotificationSetting() -> boolean, Gotosettting().
//   com.peloriagame.play.sdk.GoogleScore  GoScorePage(String) -> String (scorePageAnswer).
//   com.wexo.shareplugin.SharePlugin  share(Object activity, String package, String content,
//       byte[] png, ShareResultCallback): on a detached thread of its own (attached to the VM,
//       then detached), calls the callback's onSuccess or onError (shareSucceeds) with
//       shareMessage; nothing of the thread is kept once it ends.
//   com.kelvo.player.KelvoPlayer  static field currentActivity: the activity, with
//       checkCallingOrSelfPermission(String) -> int (0 granted, -1 denied, engine::Permission).
//
// Later work adds its own classes with JavaRuntime::RegisterClass and a JavaClassDef.

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace java {

enum class GoogleBillingAnswer { Purchased, Cancelled, Failed, Silent };

struct AndroidAppState {
    // SDK object
    bool hasSdkObject = true;
    int initResult = 0;
    // device toolkit
    int apiLevel = 33;
    std::string contact;                      // answer of getContact
    std::string pickedContactJson = "{}";     // what pickContact sends back
    std::string pickedImagePath = "Cancelled";
    std::string cameraImagePath = "Cancelled";
    std::string dialogButton = "positive";    // "positive", "negative" or "neutral"
    bool notifyEnabled = true;
    bool gpsEnabled = true;
    bool launchedFromNotification = false;
    bool tryFixResult = true;
    // service classes
    std::set<std::string> installedPackages = {"com.whatsapp"};
    bool notificationSettingOpened = true;
    std::string scorePageAnswer = "true";
    std::string appPackageName = "com.radav.client";
    // Google Play billing: how the store answers a purchase
    GoogleBillingAnswer billingAnswer = GoogleBillingAnswer::Purchased;
    std::string billingFailure = "PaymentDeclined";
    // share plugin
    bool shareSucceeds = true;
    std::string shareMessage;
};

struct ScheduledNotification {
    int id = 0;
    std::string title;
    std::string message;
    int delayMinutes = 0;
};

class AndroidApp {
public:
    AndroidApp() = delete;
    // Replaces the state (and forgets the record, the notifications, the billing products and
    // purchases, and the device's clipboard).
    static void Install(AndroidAppState state);
    static void Reset() { Install(AndroidAppState{}); }
    static AndroidAppState State();
    static void Update(const std::function<void(AndroidAppState&)>& change);

    // What the Java side was asked to do, in order ("<method> <argument>", the latest 512): the
    // SDK object's calls carry " [ui]" when they ran on the UI thread.
    static std::vector<std::string> Actions();
    static void ClearActions();
    static std::vector<ScheduledNotification> Notifications();
    // Waits until every share thread has ended (each is detached and ends with its callback).
    static void WaitForShareThreads();
};

}  // namespace java
