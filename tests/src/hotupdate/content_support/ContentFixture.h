#pragma once
// The content-update tests' common ground: a temporary root into which each test packs its
// content (built in below "<root>/streaming", served from "<root>/server"), the content server
// on 127.0.0.1 in this process, and a fresh engine with the version manager for each start of
// the app, driven frame by frame on a download clock that runs 100 ms a frame.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content_server/ContentServer.h"
#include "engine/Coroutine.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "hotupdate/VersionManager.h"
#include "pack/Packer.h"

namespace content_test {

// Letters that do not repeat in a short period, so a bundle holding them is as large as they are.
std::string Filler(std::size_t size, unsigned seed);

class ContentFixture : public ::testing::Test {
protected:
    // The test's root is <temp>/<rootPrefix><pid>_<test name>.
    explicit ContentFixture(std::string rootPrefix);

    // A fresh root, the test's content packed into it, then the server on "<root>/server".
    void SetUp() override;
    // Stops the app and the server and removes the root.
    void TearDown() override;

    // Packs the test's content below root_.
    virtual void Pack() = 0;
    // Clears the process-wide state a start of the app leaves behind: the versioning module's
    // and the version manager's. A test whose starts set more extends it.
    virtual void ResetProcess();

    // The engine configuration of a start on the test's folders.
    engine::EngineConfig FolderConfig() const;
    // Starts the engine, collects its log in log_ and sets the download clock to nowMs_ (from 0).
    void StartEngine(const engine::EngineConfig& config);
    // The version manager on an object of its own, through its start-up; false when that did
    // not end within maxFrames.
    bool StartVersionManager(int maxFrames);
    // A first start of the app (nothing downloaded yet: the persistent folder is emptied) up to
    // the end of the version manager's start-up, with the server's main stream as the download
    // address; false when the start-up did not end within maxFrames.
    bool StartFresh(int maxFrames = 2000);
    // Packing into the test's root: the source folder "<root>/source", built in below
    // "<root>/streaming", served from "<root>/server", for Android, time stamps and version 100,
    // an empty slots stream.
    radav::pack::PackOptions RootPackOptions() const;
    // The end of a start: the version manager's object gone, the process state cleared and the
    // engine shut down. Nothing to do when no engine was started.
    void StopApp();

    void Frame();
    bool Run(const std::shared_ptr<engine::Coroutine>& routine, int maxFrames = 5000);
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 20000);

    // Requests for the streams' bundle files (not version files or manifests).
    std::vector<radav::content::RequestRecord> BundleRequests() const;
    // Those of them whose path holds `part`.
    int RequestsFor(const std::string& part) const;
    // Log lines holding `text`.
    int LogCount(const std::string& text) const;
    bool Logged(const std::string& text) const { return LogCount(text) > 0; }

    std::string root_;
    std::unique_ptr<radav::content::ContentServer> server_;
    std::shared_ptr<engine::GameObject> object_;
    VersionManager* vm_ = nullptr;
    std::int64_t nowMs_ = 0;
    std::function<void()> perFrame_;  // run after every frame's step when set
    std::vector<std::string> log_;

private:
    std::string rootPrefix_;
    bool started_ = false;
};

}  // namespace content_test
