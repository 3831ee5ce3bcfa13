#pragma once
// The module's operations: initialising versions, checking for updates, sizing, downloading
// and clearing files.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotupdate/morvane/BuildVersions.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/DownloadInfo.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Operation.h"

namespace morvane {

class InitializeVersions : public Operation {
public:
    std::string TypeName() const override { return "InitializeVersions"; }

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    std::deque<BuildVersion> queue_;
};

class DownloadFiles : public Operation {
public:
    explicit DownloadFiles(std::vector<DownloadInfo> list) : files(std::move(list)) {}
    std::string TypeName() const override { return "DownloadFiles"; }

    std::vector<DownloadInfo> files;
    std::int64_t totalSize = 0;
    std::int64_t downloadedBytes = 0;
    std::int64_t bandwidth = 0;
    bool paused = false;
    // Progress reports, each frame while the download runs.
    std::vector<std::function<void(DownloadFiles&)>> updated;

    int attemptCount() const;
    const std::vector<std::shared_ptr<Download>>& transfers() const { return transfers_; }

    void Retry();
    void Pause();
    void UnPause();
    void Stop();

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    std::vector<std::shared_ptr<Download>> transfers_;
    bool stopped_ = false;
};

class CheckUpdate : public Operation {
public:
    CheckUpdate(bool slots, std::string url, std::string hash) : slots_(slots), url_(std::move(url)), hash_(std::move(hash)) {}
    std::string TypeName() const override { return "CheckUpdate"; }

    std::int64_t downloadSize = 0;
    std::int64_t slotsDownloadSize = 0;

    // Downloads the changed main manifests, then applies the changes.
    std::shared_ptr<DownloadFiles> DownloadAsync();
    // Downloads the changed slots manifests that are still absent, then applies them.
    std::shared_ptr<DownloadFiles> DownloadSlotsAsync();

    const std::vector<BuildVersion>& changes() const { return changes_; }
    const std::vector<BuildVersion>& slotsChanges() const { return slotsChanges_; }

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    void Evaluate();
    void EvaluateSlots();
    void EvaluateMain();
    void ApplyChanges();
    void ApplySlotsChanges();
    // The transfer of a version file from the address given.
    static DownloadInfo VersionFileDownload(const BuildVersion& v, std::string url);
    // Starts the transfers; `apply` runs once all of them succeeded.
    std::shared_ptr<DownloadFiles> StartDownloads(std::vector<DownloadInfo> infos, void (CheckUpdate::*apply)());

    bool slots_;
    std::string url_;
    std::string hash_;
    std::shared_ptr<Download> transfer_;
    BuildVersions newVersions_;
    std::vector<BuildVersion> changes_;       // to download (absent)
    std::vector<BuildVersion> reloads_;       // present but different from the loaded one
    std::vector<BuildVersion> slotsChanges_;  // slots entries that changed
};

class GetDownloadSize : public Operation {
public:
    std::string TypeName() const override { return "GetDownloadSize"; }

    std::int64_t downloadSize = 0;
    std::int64_t totalSize = 0;
    std::vector<DownloadInfo> changes;
    std::vector<std::shared_ptr<ManifestBundle>> bundles;

    std::shared_ptr<DownloadFiles> DownloadAsync();

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    std::size_t next_ = 0;
};

class ClearFiles : public Operation {
public:
    std::string TypeName() const override { return "ClearFiles"; }
    std::vector<std::string> files;

protected:
    void OnUpdate() override;

private:
    std::size_t next_ = 0;
};

}  // namespace morvane
