#pragma once
// A work folder for tests that run the Lua host: "Assets/Scripts_lua" for the scripts (the
// host's search path is relative, so the folder becomes the working directory) and "log" for
// the logic log. The previous working directory comes back, and the folder goes, on reset.

#include <filesystem>
#include <string>

#include <unistd.h>

class ScriptFolder {
public:
    explicit ScriptFolder(const std::string& name)
        : oldCwd_(std::filesystem::current_path()),
          root_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(Scripts());
        std::filesystem::create_directories(Log());
        std::filesystem::current_path(root_);
    }
    ~ScriptFolder() {
        std::error_code ec;
        std::filesystem::current_path(oldCwd_, ec);
        std::filesystem::remove_all(root_, ec);
    }
    ScriptFolder(const ScriptFolder&) = delete;
    ScriptFolder& operator=(const ScriptFolder&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Scripts() const { return root_ / "Assets/Scripts_lua"; }
    std::filesystem::path Log() const { return root_ / "log"; }

private:
    std::filesystem::path oldCwd_;
    std::filesystem::path root_;
};
