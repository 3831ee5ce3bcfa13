#include "java/NativeToolKitCtr.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "JavaClasses.h"
#include "engine/Application.h"
#include "engine/Engine.h"

namespace java {

namespace {

constexpr std::int64_t kMeasure = -1;
std::atomic<std::int64_t> g_fixedFreeSpace{kMeasure};

std::int64_t MeasureFreeSpace() {
    std::string folder = "/";
    if (engine::Engine::IsStarted()) {
        const std::string persistent = engine::Application::persistentDataPath();
        if (!persistent.empty()) folder = persistent;
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        throw JavaException("java.io.IOException", std::string("statfs failed: ") + std::strerror(errno));
    }
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

class ToolKit final : public JavaClass {
public:
    JavaValue CallStatic(std::string_view method, std::span<const JavaValue> args) override {
        if (method == "GetFreeDiskSpace" && args.empty()) {
            const std::int64_t fixed = g_fixedFreeSpace.load();
            return fixed != kMeasure ? fixed : MeasureFreeSpace();
        }
        throw JavaException("java.lang.NoSuchMethodError", std::string(NativeToolKitCtr::kClassName) + "." + std::string(method));
    }
};

}  // namespace

void NativeToolKitCtr::SetFreeDiskSpace(std::optional<std::int64_t> bytes) { g_fixedFreeSpace = bytes.value_or(kMeasure); }

std::shared_ptr<JavaClass> MakeNativeToolKitCtr() { return std::make_shared<ToolKit>(); }

}  // namespace java
