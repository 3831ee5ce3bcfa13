#pragma once
// The platform bridge of iOS builds: the base's defaults, sign-in through the device toolkit's
// LINE sign-in (which acts only on Android), nothing for the shares, the rating page and the
// live chat.

#include "sdk/SDKBase.h"

class SDKForIOS : public SDKBase {
public:
    void Login(const std::string& json) override;
    void ShareBySystem(const std::string& /*json*/) override {}
    void ShareToApp(const std::string& /*json*/) override {}
    void CustomShare(const std::string& /*text*/) override {}
    void GotoScorePage(const std::string& /*appId*/) override {}
    std::string GetSystemLanguage() override { return {}; }
    std::string GetDeviceUUID() override { return {}; }
    void Contact(const std::string& /*json*/) override {}
    bool IsInstalled(const std::string& /*packageName*/) override { return true; }
    std::string GetSystemCountry() override { return {}; }
};
