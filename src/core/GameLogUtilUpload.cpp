// GameLogUtil's two uploads.

#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/GameLogUtil.h"
#include "core/LogUpload.h"
#include "core/Logger.h"
#include "engine/Application.h"
#include "engine/Time.h"

bool GameLogUtil::SendFileToServer(const std::string& /*id*/, const std::string& /*url*/, const std::string& account,
                                   const std::string& filepath, const std::string& /*fieldname*/, std::int32_t start,
                                   std::int32_t end) {
    namespace fs = std::filesystem;
    // An empty range is refused as well: 0 to 0 fails, 0 to 1 passes.
    if (start < 0 || end <= start) {
        Logger::Error(LogUpload::kRangeRefused);
        return false;
    }
    std::error_code ec;
    // Returns without a log line, unlike the refused range above.
    if (filepath.empty() || !fs::is_regular_file(filepath, ec)) return false;
    const std::string name = fs::path(filepath).filename().string();
    {
        // Held over both the test and the close, so no other thread's Write can switch files in
        // between. The next Write opens the day file again.
        std::lock_guard lock(DayFileLock());
        if (IsLogFileOpen() && name == LastFileName()) CloseLogFile();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
    // With account "a1" and file "20240305" the name begins "a1_20240305_"; the seconds keep
    // uploads made at different times apart.
    const std::string target = LogUpload::TargetPath(engine::Application::productName(), account, account, name, seconds);
    return LogUpload::Upload(target, filepath);
}

// Checks nothing itself; the range and file checks and the result are those of PostSegment.
bool GameLogUtil::SendFileSegmentToServer(const std::string& id, const std::string& url, const std::string& filepath,
                                          std::int32_t start, std::int32_t end, const std::string& fieldname) {
    return LogUpload::PostSegment(id, url, filepath, start, end, fieldname, true);
}
