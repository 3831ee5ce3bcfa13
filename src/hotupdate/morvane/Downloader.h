#pragma once
// Download addresses and the download folder of the versioning module (statics), and the
// scene component "Downloader" that advances the transfers each frame.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "hotupdate/morvane/PathManager.h"

namespace morvane {

class Downloader : public engine::GameBehaviour {
public:
    // Component fields. Only maxDownloads is applied to the transfers (when the component wakes).
    std::string downloadURL = "http://127.0.0.1/";
    int maxDownloads = 20;
    long long maxDownloadSpeed = 4194304;
    int maxRetryTimes = 3;

    std::string TypeName() const override { return "morvane.Downloader"; }
    void Awake() override;
    void Update() override;

    // Optional custom address function for main-stream files (file name -> address).
    static std::function<std::string(const std::string& file)> CustomDownloader;
    static std::string DownloadURL;
    static std::string DownloadSlotsURL;

    // The engine's persistent-data folder + "/Bundles", unless set.
    static std::string DownloadDataPath();
    static void SetDownloadDataPath(std::optional<std::string> path);

    // Folder + "/" + file, the folder created on first use. Throws FileError for an unsafe name.
    static std::string GetDownloadDataPath(std::string_view file);
    static std::string GetDownloadURL(std::string_view file);
    static std::string GetSlotsDownloadURL(std::string_view file);

    // Finds or creates the scene object "Downloader" with this component (kept across scenes).
    static Downloader* Ensure();
};

}  // namespace morvane
