/*
 * Opens the app's logging to the scripts by registering three script classes on the given state:
 * the level constants, the levelled log, and the log-file helpers. The level crosses the border as
 * a plain number, so the constants and the Level property share one numbering and only the setter
 * has to check it. The remaining entries bind the C++ statics directly, with no code in between.
 */
#include <string>

#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "core/Util_lua.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

// Empty tag: LogLevel is an enum, so this type gives the script class "LogLevel" a C++ class to be
// bound under.
struct LogLevelNames {};

}  // namespace

void BindLoggerLua(lua::State& state) {
    lua::Class<LogLevelNames>(state, "LogLevel")
        .Constant("DebugLevel", static_cast<int>(LogLevel::DebugLevel))
        .Constant("InformationLevel", static_cast<int>(LogLevel::InformationLevel))
        .Constant("WarningLevel", static_cast<int>(LogLevel::WarningLevel))
        .Constant("ErrorLevel", static_cast<int>(LogLevel::ErrorLevel))
        .Constant("FatalLevel", static_cast<int>(LogLevel::FatalLevel))
        .Constant("None", static_cast<int>(LogLevel::None));

    lua::Class<Logger>(state, "Logger")
        .StaticProperty(
            "Level", [] { return static_cast<int>(Logger::Level()); },
            [](int level) {
                // The cast below would accept numbers outside the enum, so they are refused here.
                // Both ends are allowed: 0 lets everything through, and 5 (None) drops even fatals
                // at 4, while -1 or 6 raises an argument error and leaves the level as it was.
                if (level < static_cast<int>(LogLevel::DebugLevel) || level > static_cast<int>(LogLevel::None)) {
                    throw lua::ArgError("Logger.Level must be a LogLevel (0 to 5)");
                }
                Logger::SetLevel(static_cast<LogLevel>(level));
            })
        .Static<&Logger::Trace>("Trace")
        .Static<&Logger::Log>("Log")
        .Static<&Logger::Infor>("Infor")
        .Static<&Logger::Warning>("Warning")
        .Static<&Logger::Error>("Error")
        .Static<&Logger::Fatal>("Fatal");

    lua::Class<GameLogUtil>(state, "GameLogUtil")
        .StaticProperty(
            "RootPath", [] { return GameLogUtil::RootPath(); }, [](std::string path) { GameLogUtil::SetRootPath(std::move(path)); })
        .Static<&GameLogUtil::Write>("Write")
        .Static<&GameLogUtil::WriteLogicLog>("WriteLogicLog")
        .Static<&GameLogUtil::CloseLogFile>("CloseLogFile")
        .Static<&GameLogUtil::GetFileLength>("GetFileLength")
        .Static<&GameLogUtil::FileMove>("FileMove")
        .Static<&GameLogUtil::FileDelete>("FileDelete")
        .Static<&GameLogUtil::FileExists>("FileExists")
        .Static<&GameLogUtil::DirectoryCreate>("DirectoryCreate")
        .Static<&GameLogUtil::DirectoryDelete>("DirectoryDelete")
        .Static<&GameLogUtil::DirectoryExist>("DirectoryExist")
        .Static<&GameLogUtil::DirectorySize>("DirectorySize")
        .Static<&GameLogUtil::SendFileToServer>("SendFileToServer")
        .Static<&GameLogUtil::SendFileSegmentToServer>("SendFileSegmentToServer");
}
