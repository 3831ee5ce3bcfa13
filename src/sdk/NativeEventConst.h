/*
 * Holds constexpr text views that the C++ code uses both as the key and as the values of the
 * events it sends to the scripts. MakeEvent in the toolkit stores a name under EVENT_ID_KEY and
 * its callers add their entries, while the purchase code passes the name beside the JSON. The
 * scripts match on the text, so renaming a constant stays within C++ but changing its text breaks
 * their handlers. A new name has to be entered twice, as a constant and in All.
 */
#pragma once
// The event vocabulary of the scripts: EVENT_ID_KEY names the entry of an event map that holds
// the event's name; the others are the names. The texts are what the scripts see; several differ
// from their constant's name and stand as the scripts know them. No binding: the scripts use the
// texts themselves.

#include <array>
#include <string_view>

class NativeEventConst {
public:
    // No object can be made; the class serves as a scope for its static members.
    NativeEventConst() = delete;
    // The key of an entry, not an event: a picked contact starts as {"Method": "OnPickContact",
    // "name": ...}.
    static constexpr std::string_view EVENT_ID_KEY = "Method";
    // Sent both when the priced list arrives and when initialisation fails; stateCode "0" or "-1"
    // tells which.
    static constexpr std::string_view PRODUCT_LIST = "ProductList";
    static constexpr std::string_view PAY = "Pay";
    // Carries stateCode "0" for a processed purchase, "1" for one the user cancelled and "-1" for
    // other failures.
    static constexpr std::string_view IAP = "IAP";
    // Carries res and path, and follows IMAGE_SAVE_ERROR when the capture or the write failed.
    static constexpr std::string_view SCREEN_SHOT = "OnScreenShot";
    static constexpr std::string_view IMAGE_SAVE = "OnImageSave";
    // Comes with a texture object instead of entries, for gallery and camera pictures alike.
    static constexpr std::string_view IMAGE_PICKED = "OnImagePicked";
    static constexpr std::string_view PICK_CONTACT = "OnPickContact";
    // res is a boolean here, true just for the button text "Yes"; RATE_PRESS passes the answer
    // text itself.
    static constexpr std::string_view DIALOG_PRESS = "OnDialogPress";
    static constexpr std::string_view RATE_PRESS = "OnRatePress";
    static constexpr std::string_view FB_INIT = "OnFBInit";
    static constexpr std::string_view FB_HIDE_GAME = "OnFBHideGame";
    static constexpr std::string_view FB_LOGIN = "OnFBLogin";
    static constexpr std::string_view FB_REFRESH_ACCESS_TOKEN = "OnFBRefreshAccessToken";
    static constexpr std::string_view FB_POST_TO_WALL = "OnFBPostToWall";
    // The text has no FB, unlike the names around it, so it cannot be built from a prefix.
    static constexpr std::string_view FB_FEED_SHARE = "OnFeedShare";
    static constexpr std::string_view FB_UPLOAD_IMAGE = "OnFBUploadImage";
    static constexpr std::string_view FB_SHARE_WITH_FRIENDS = "OnFBShareWithFriends";
    static constexpr std::string_view FB_GET_PROFILE_PIC = "OnFBGetProfilePic";
    // Singular in the text, plural in the constant.
    static constexpr std::string_view FB_GET_USER_DETAILS = "OnFBGetUserDetail";
    static constexpr std::string_view FB_APP_INVITE = "OnFBAppInvite";
    static constexpr std::string_view FB_APP_LINK = "OnFBAppLink";
    static constexpr std::string_view FB_DEFERRED_APP_LINK = "OnFBDeferredAppLink";
    static constexpr std::string_view FB_DEL_APP_REQUEST = "OnFBDelAppRequest";
    static constexpr std::string_view SHARE_FINISH = "OnShareFinish";
    // Its contact data travels as one unparsed text under josnData, where PICK_CONTACT has
    // separate entries.
    static constexpr std::string_view IOS_CONTACT = "IosContactReply";
    static constexpr std::string_view RECEIVE_MESSAGE = "UrlReceiveMessage";
    static constexpr std::string_view GOOGLESCORE_REPLY = "GoogleScoreReply";
    static constexpr std::string_view SDK_LOGIN = "OnSdkLogin";
    // Starts with a small letter, as does the text of ADJUST_RECEIVE_Link; both must be matched
    // that way.
    static constexpr std::string_view GET_PRODUCT_DETAILS = "getProductDetails";
    static constexpr std::string_view AD_DID_LOAD = "AdDidLoad";
    static constexpr std::string_view AD_REWARD_START = "AdRewardStart";
    static constexpr std::string_view AD_COMPLETE = "AdComplete";
    static constexpr std::string_view BIDDING_AD_FINISH = "BiddingAdFinish";
    static constexpr std::string_view AD_DID_CLICK = "AdDidClick";
    static constexpr std::string_view AD_DID_CLOSE = "AdDidClose";
    static constexpr std::string_view AD_Did_FAIL_WITH_ERROR = "AdDidFailWithError";
    // FBRAd at the start, where the four names after it have FBAd.
    static constexpr std::string_view FB_AD_DID_LOAD = "FBRAdDidLoad";
    static constexpr std::string_view FB_AD_COMPLETE = "FBAdComplete";
    static constexpr std::string_view FB_AD_DID_CLICK = "FBAdDidClick";
    static constexpr std::string_view FB_AD_DID_CLOSE = "FBAdDidClose";
    static constexpr std::string_view FB_AD_Did_FAIL_WITH_ERROR = "FBAdDidFailWithError";
    // Raised before the image or screenshot event, with the reason under error; the event that
    // follows still comes, with res false.
    static constexpr std::string_view IMAGE_SAVE_ERROR = "ImageSaveError";
    static constexpr std::string_view Apple_LOGIN = "OnAppleLogin";
    static constexpr std::string_view CREATE_DEEP_LINK = "OnCreateDeepLink";
    static constexpr std::string_view RECEIVED_DEEP_LINK = "OnReceivedDeepLink";
    static constexpr std::string_view ADJUST_RECEIVE_Link = "onAdJustDeepLink";
    static constexpr std::string_view DOWNLOAD_INIT_FINISH = "DownloadInitFinish";
    // The text equals the constant's name here, as for LogPostError and ZtLogUploadResult.
    static constexpr std::string_view PlayScratchAudio = "PlayScratchAudio";
    static constexpr std::string_view LogPostError = "LogPostError";
    static constexpr std::string_view ANALYTICS_APPINSTANCEID = "OnGetAnalyticsInstanceID";
    static constexpr std::string_view FIREBASE_MESSAGE_RECEIVED = "FirebaseMessageReceived";
    static constexpr std::string_view VIDEOBLASTER_VIDEOFINISH = "VideoBlasterFinish";
    static constexpr std::string_view VIDEOBLASTER_VIDEOSTARTED = "VideoBlasterStarted";
    static constexpr std::string_view VIDEOBLASTER_VIDEOERROR = "VideoBlasterError";
    static constexpr std::string_view VIDEOBLASTER_DOWNLOADPROGRESS = "VideoBlasterDownloadProgress";
    static constexpr std::string_view VIDEOBLASTER_DOWNLOADCOMPLETE = "VideoBlasterDownloadComplete";
    // A separate text from VideoBlasterDownloadProgress, so a handler that matches one does not
    // receive the other.
    static constexpr std::string_view VIDEODOWNLOADMANAGER_DOWNLOADPROGRESS = "VideoDownloadManagerProgress";
    static constexpr std::string_view VIDEODOWNLOADMANAGER_DOWNLOADCOMPLETE = "VideoDownloadManagerComplete";
    static constexpr std::string_view CONFIGWNLOADMANAGER_DOWNLOADCOMPLETE = "ConfigDownloadManagerComplete";
    static constexpr std::string_view ZtLogUploadResult = "ZtLogUploadResult";

    // Every text, in declaration order.
    static constexpr std::array<std::string_view, 61> All = {
        EVENT_ID_KEY,
        PRODUCT_LIST,
        PAY,
        IAP,
        SCREEN_SHOT,
        IMAGE_SAVE,
        IMAGE_PICKED,
        PICK_CONTACT,
        DIALOG_PRESS,
        RATE_PRESS,
        FB_INIT,
        FB_HIDE_GAME,
        FB_LOGIN,
        FB_REFRESH_ACCESS_TOKEN,
        FB_POST_TO_WALL,
        FB_FEED_SHARE,
        FB_UPLOAD_IMAGE,
        FB_SHARE_WITH_FRIENDS,
        FB_GET_PROFILE_PIC,
        FB_GET_USER_DETAILS,
        FB_APP_INVITE,
        FB_APP_LINK,
        FB_DEFERRED_APP_LINK,
        FB_DEL_APP_REQUEST,
        SHARE_FINISH,
        IOS_CONTACT,
        RECEIVE_MESSAGE,
        GOOGLESCORE_REPLY,
        SDK_LOGIN,
        GET_PRODUCT_DETAILS,
        AD_DID_LOAD,
        AD_REWARD_START,
        AD_COMPLETE,
        BIDDING_AD_FINISH,
        AD_DID_CLICK,
        AD_DID_CLOSE,
        AD_Did_FAIL_WITH_ERROR,
        FB_AD_DID_LOAD,
        FB_AD_COMPLETE,
        FB_AD_DID_CLICK,
        FB_AD_DID_CLOSE,
        FB_AD_Did_FAIL_WITH_ERROR,
        IMAGE_SAVE_ERROR,
        Apple_LOGIN,
        CREATE_DEEP_LINK,
        RECEIVED_DEEP_LINK,
        ADJUST_RECEIVE_Link,
        DOWNLOAD_INIT_FINISH,
        PlayScratchAudio,
        LogPostError,
        ANALYTICS_APPINSTANCEID,
        FIREBASE_MESSAGE_RECEIVED,
        VIDEOBLASTER_VIDEOFINISH,
        VIDEOBLASTER_VIDEOSTARTED,
        VIDEOBLASTER_VIDEOERROR,
        VIDEOBLASTER_DOWNLOADPROGRESS,
        VIDEOBLASTER_DOWNLOADCOMPLETE,
        VIDEODOWNLOADMANAGER_DOWNLOADPROGRESS,
        VIDEODOWNLOADMANAGER_DOWNLOADCOMPLETE,
        CONFIGWNLOADMANAGER_DOWNLOADCOMPLETE,
        ZtLogUploadResult,
    };
};
