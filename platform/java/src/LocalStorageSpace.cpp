#include "java/LocalStorageSpace.h"

#include <filesystem>
#include <memory>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/DeviceFacts.h"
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
    const auto space = engine::Device::Space(path);
    if (!space) return {};
    return {space->freeBytes, space->totalBytes};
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
