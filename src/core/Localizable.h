#pragma once
// The texts of the start-up, update and failure views: most looked up by key in the player's
// language (cached client texts), a few fixed in English. Main thread only.

#include <string>

// The application states, by their state ids.
enum class GameStateType { AppStartup = 0, AppUpdate = 1, AppRun = 2 };

class Localizable {
public:
    Localizable() = delete;

    // "CheckingVersion", "Updating" or "Loading" for the three states; "" for any other value.
    static std::string GetGameStateStr(GameStateType type);
    // "{0} ({1}/11)" with the start-up text and the step.
    static std::string GetVersionCheckStr(int step);
    // "{0} ({1}/1)" with the update text and the step.
    static std::string GetUpdateCheckStr(int step);
    // The text of "UpgradeTips" with {0} replaced by size.
    static std::string GetHotUpgradeTips(const std::string& size);

    // Looked up by the key of the same name.
    static std::string DownLoadTips();
    static std::string UseFlow();
    static std::string PCConnectAdministrator();
    static std::string GoDownLoad();
    static std::string ExitGame();
    static std::string Update();
    static std::string Retry();
    static std::string AppOutDate();
    static std::string NewVersionApp();
    static std::string Skip();
    static std::string InitError();
    static std::string NetWorkError();
    static std::string UpgradeError();
    static std::string ZipError();
    static std::string Tips();

    // Fixed texts.
    static std::string InitFaild() { return "Failed initialization! Code:"; }
    static std::string Confirm() { return "Confirm"; }
    static std::string Cancel() { return "Cancel"; }
    static std::string Contact() { return "Contact"; }
    static std::string VFileNotFound() { return "Version file not found"; }
    static std::string InitFaildReportTips() {
        return "Please [c][ff6c00]contact support[-][/c] and send the following error code. The support team will "
               "resolve the issue as soon as possible.";
    }
    static std::string SpaceNoEnough() { return "Device space insufficient!"; }
    static std::string DecompressFileError() { return "File Error!"; }
    static std::string NetworkDetection() { return "Network Detection"; }
    static std::string NetworkReachable() { return "Network reachable"; }
    static std::string ServerReachable() { return "Server reachable"; }
    static std::string GoogleReachable() { return "Google reachable"; }
    static std::string Suc() { return "suc"; }
    static std::string Faild() { return "faild"; }
    static std::string NoNetWorkTips() { return "Tips:Make sure the network is valid before trying again."; }
    static std::string NoNetWorkPermissionTips() {
        return "Tips:Make sure that Network Permissions is turned on or Switch Network Retry.";
    }
    static std::string WaitingTips() { return "waiting..."; }

private:
    static std::string Text(const char* key);
};
