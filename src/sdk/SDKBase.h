#pragma once
// The platform bridge behind the SDKUtils facade: every operation, in slot order, with the
// neutral default of a platform that offers none of them. Texts are JSON texts the bridge passes
// on unread unless the bridge says otherwise.

#include <string>

class SDKBase {
public:
    virtual ~SDKBase() = default;
    virtual void SetDebugLevel(int /*level*/) {}
    virtual int InitSDK(const std::string& /*json*/) { return -1; }
    virtual void Login(const std::string& /*json*/) {}
    virtual void Logout(const std::string& /*json*/) {}
    virtual void Pay(const std::string& /*json*/) {}
    virtual void SubmitExtendData(const std::string& /*json*/) {}
    virtual void CreateFloatButton(const std::string& /*json*/) {}
    virtual void DestoryFloatButton(const std::string& /*json*/) {}
    virtual void Share(const std::string& /*json*/) {}
    virtual void ShareBySystem(const std::string& /*json*/) {}
    virtual void ShareToApp(const std::string& /*json*/) {}
    virtual void CustomShare(const std::string& /*text*/) {}
    virtual void GotoScorePage(const std::string& /*appId*/) {}
    virtual void GetProductDetail(const std::string& /*productNumbers*/) {}
    virtual std::string GetSystemLanguage() { return {}; }
    virtual std::string GetDeviceUUID() { return {}; }
    virtual void Contact(const std::string& /*json*/) {}
    virtual bool IsInstalled(const std::string& /*packageName*/) { return true; }
    virtual bool CheckIsEmulator() { return false; }
    virtual void GetLocation() {}
    virtual bool CheckPermission(const std::string& /*permission*/) { return false; }
    virtual std::string GetSystemCountry() { return {}; }
};
