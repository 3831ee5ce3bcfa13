/*
 * Supplies the texts of the start-up and update views. Text fetches a string by key in the
 * player's current language, and the other methods either return it as it is or add a step counter
 * or a size to it.
 */
#include "core/Localizable.h"

#include "core/MultiLanguageUtil.h"

// The language is asked for on every call, so it isn't remembered here.
std::string Localizable::Text(const char* key) {
    return MultiLanguageUtil::GetCSLocalizableText(MultiLanguageUtil::GetPlayerLanguageShort(), key, true);
}

std::string Localizable::GetGameStateStr(GameStateType type) {
    switch (type) {
        case GameStateType::AppStartup: return Text("CheckingVersion");
        case GameStateType::AppUpdate: return Text("Updating");
        case GameStateType::AppRun: return Text("Loading");
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return {};
}

// Step 3 gives the start-up text followed by " (3/11)". The step is not clamped to the total.
std::string Localizable::GetVersionCheckStr(int step) {
    return GetGameStateStr(GameStateType::AppStartup) + " (" + std::to_string(step) + "/11)";
}

std::string Localizable::GetUpdateCheckStr(int step) {
    return GetGameStateStr(GameStateType::AppUpdate) + " (" + std::to_string(step) + "/1)";
}

// Copies the text piece by piece instead of replacing in place, so a "{0}" inside size is never
// expanded again. With "Get {0} now" and "5MB", at is 4, "Get " and "5MB" are appended, and start
// becomes 7.
std::string Localizable::GetHotUpgradeTips(const std::string& size) {
    std::string text = Text("UpgradeTips");
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find("{0}", start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out += size;
        start = at + 3;
    }
    // Adds the tail, or the whole text when it holds no placeholder.
    out.append(text, start, std::string::npos);
    return out;
}

std::string Localizable::DownLoadTips() { return Text("DownLoadTips"); }
std::string Localizable::UseFlow() { return Text("UseFlow"); }
std::string Localizable::PCConnectAdministrator() { return Text("PCConnectAdministrator"); }
std::string Localizable::GoDownLoad() { return Text("GoDownLoad"); }
std::string Localizable::ExitGame() { return Text("ExitGame"); }
std::string Localizable::Update() { return Text("Update"); }
std::string Localizable::Retry() { return Text("Retry"); }
std::string Localizable::AppOutDate() { return Text("AppOutDate"); }
std::string Localizable::NewVersionApp() { return Text("NewVersionApp"); }
std::string Localizable::Skip() { return Text("Skip"); }
std::string Localizable::InitError() { return Text("InitError"); }
std::string Localizable::NetWorkError() { return Text("NetWorkError"); }
std::string Localizable::UpgradeError() { return Text("UpgradeError"); }
std::string Localizable::ZipError() { return Text("ZipError"); }
std::string Localizable::Tips() { return Text("Tips"); }
