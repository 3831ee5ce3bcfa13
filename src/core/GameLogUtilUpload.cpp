// GameLogUtil's two uploads.

#include <chrono>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/GameLogUtil.h"
#include "core/LogUpload.h"
#include "core/Logger.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Time.h"
#include "sdk/NativeUtils.h"
#include "telemetry/ZtFileUpload.h"

bool GameLogUtil::SendFileToServer(const std::string& /*id*/, const std::string& /*url*/, const std::string& account,
                                   const std::string& filepath, const std::string& /*fieldname*/, std::int32_t start,
                                   std::int32_t end) {
    namespace fs = std::filesystem;
    if (start < 0 || end <= start) {
        Logger::Error(LogUpload::kRangeRefused);
        return false;
    }
    std::error_code ec;
    if (filepath.empty() || !fs::is_regular_file(filepath, ec)) return false;
    const std::string name = fs::path(filepath).filename().string();
    {
        std::lock_guard lock(DayFileLock());
        if (IsLogFileOpen() && name == LastFileName()) CloseLogFile();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
    const std::string target = LogUpload::TargetPath(engine::Application::productName(), account, account, name, seconds);
    Zt::ZtFileUpload::UploadFile(target, filepath, [](bool success, const std::string& msg) {
        NativeUtils::CallBackToLua({{"Method", "ZtLogUploadResult"}, {"success", success}, {"msg", msg}});
        engine::Debug::Log(msg);
    });
    return true;
}

bool GameLogUtil::SendFileSegmentToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                          std::int32_t start, std::int32_t end, const std::string& fieldname) {
    return LogUpload::PostSegment(id, url, filepath, start, end, fieldname, true);
}
