#pragma once
// A started engine in a temporary folder, the versioning module reset, fixtures written by the
// packer, and helpers that drive frames and read the engine log.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pack/Packer.h"

namespace morvane_test {

std::string MakeTempDir(const std::string& prefix);

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a source file below the packer's source folder.
    void WriteSource(const std::string& relative, const std::string& bytes);
    // Packs with sourceDir, builtInDir (streaming assets) and serverDir filled in.
    radav::pack::PackResult Pack(radav::pack::PackOptions options);

    // One frame of the module: transfers, then the updater.
    void Frame();
    // Frames until `done` or `maxFrames` (sleeping 1 ms between frames); true when done.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 20000);

    bool Logged(const std::string& part) const;
    std::vector<std::string> LogLines() const;
    void ClearLog();

    std::string root_;
    std::string sourceDir_;
    std::string serverDir_;
    std::string bundlesDir_;   // the download folder
    std::string builtInDir_;   // streaming assets
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace morvane_test
