#include "java/LocalStorageSpace.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <memory>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "java/JavaClassDef.h"

namespace java {
namespace {

namespace fs = std::filesystem;
using T = JavaType;
using Args = JavaClassDef::Args;

std::string PersistentFolder() {
    return engine::Engine::IsStarted() ? engine::Application::persistentDataPath() : std::string();
}

std::shared_ptr<JavaClassDef> MakeFileClass() {
    auto file = std::make_shared<JavaClassDef>(LocalStorageSpace::kFileClassName);
    file->Method("getAbsolutePath", {}, T::String, [](JavaObject& self, Args) -> JavaValue {
        const auto& instance = static_cast<JavaClassDef::Instance&>(self);
        const auto path = std::static_pointer_cast<std::string>(instance.state);
        return path ? *path : std::string();
    });
    return file;
}

std::shared_ptr<JavaClassDef> MakeSpaceClass() {
    auto space = std::make_shared<JavaClassDef>(LocalStorageSpace::kSpaceClassName);
    space->Static("resolveDefaultPath", {}, T::String, [](Args) -> JavaValue { return PersistentFolder(); });
    space->Static("querySpaceBytes", {T::String}, T::LongArray, [](Args args) -> JavaValue {
        thread_local std::vector<std::int64_t> buffer;
        buffer = LocalStorageSpace::StatvfsSpaceBytes(JavaClassDef::Arg<std::string>(args, 0));
        return std::span<std::int64_t>(buffer);
    });
    return space;
}

std::shared_ptr<JavaClassDef> MakeEnvironmentClass(std::shared_ptr<JavaClassDef> fileClass) {
    auto environment = std::make_shared<JavaClassDef>(LocalStorageSpace::kEnvironmentClassName);
    environment->Static("getDataDirectory", {}, T::Object, [fileClass](Args) -> JavaValue {
        const fs::path parent = fs::path(PersistentFolder()).parent_path();
        JavaObjectPtr file = fileClass->MakeObject();
        static_cast<JavaClassDef::Instance&>(*file).state =
            std::make_shared<std::string>(parent.empty() ? std::string("/") : parent.string());
        return file;
    });
    return environment;
}

}  // namespace

std::vector<std::int64_t> LocalStorageSpace::StatvfsSpaceBytes(const std::string& path) {
    fs::path probe = path.empty() ? fs::path("/") : fs::path(path);
    for (int i = 0; i < 64; ++i) {
        std::error_code ec;
        if (fs::exists(probe, ec)) break;
        const fs::path parent = probe.parent_path();
        if (parent.empty() || parent == probe) return {};
        probe = parent;
    }
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) != 0) return {};
    const auto block = static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    return {static_cast<std::int64_t>(info.f_bavail) * block, static_cast<std::int64_t>(info.f_blocks) * block};
}

std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> MakeLocalStorageClasses() {
    auto file = MakeFileClass();
    return {{LocalStorageSpace::kFileClassName, file},
            {LocalStorageSpace::kSpaceClassName, MakeSpaceClass()},
            {LocalStorageSpace::kEnvironmentClassName, MakeEnvironmentClass(file)}};
}

void LocalStorageSpace::Restore() {
    for (auto& [name, cls] : MakeLocalStorageClasses()) JavaRuntime::RegisterClass(name, std::move(cls));
}

}  // namespace java
