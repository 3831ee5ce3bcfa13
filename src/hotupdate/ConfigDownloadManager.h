#pragma once
// Script configs fetched into "ConfigCache" under the persistent-data folder (file
// GetFileName(url) + ".lua"), checked against a remote "Version.txt" of MD5 sums.
//
// The version check (30 s) compares the fetched "Version" with the local one as texts, in
// dictionary order ("10" is not above "9"), and stores the fetched file as the local one; a
// newer version, a missing local file or a failed check make every config be fetched again in
// this run. A completion runs the config of that name through the Lua host's checked reader
// (LuaModule::DoDownloadFile: the stored bytes must have the MD5 that the local "Version.txt"
// lists, then they are deciphered), whatever the success: nothing here runs a file unchecked.

#include <string>

#include "hotupdate/BaseDownloadManager.h"

class ConfigDownloadManager : public BaseDownloadManager {
public:
    static ConfigDownloadManager* Instance();

    // Cache folder "ConfigCache" (created when missing), then CheckDownload().
    void Initialize();
    // Starts the version check on the routine host.
    void CheckDownload();
    engine::Routine DownloadCDNVersion();

    std::string GetCacheFilePath(const std::string& url) override;
    // The local "Version.txt" lists an MD5 for the name and the cached file has exactly it.
    bool IsCachedLocally(const std::string& url) override;
    // Runs the cached config of that name (when the Lua host is registered and the file is
    // there), then the base behaviour. An error of the run is logged.
    void TriggerDownloadComplete(const std::string& url, bool success) override;

    // The remote version file: the built-in setting "ConfigVersionUrl", never set by the scripts.
    const std::string& versionUrl() const { return versionUrl_; }
    bool needDownload() const { return isNeedDownload; }

    static constexpr int kVersionTimeoutSeconds = 30;
    static constexpr const char* kVersionUrlSetting = "ConfigVersionUrl";

protected:
    void ResetState() override;

private:
    ConfigDownloadManager() = default;
    std::string versionUrl_;
};
