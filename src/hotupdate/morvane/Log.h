#pragma once
// The versioning module's own log. Information lines pass only while the log is switched on
// (the version file's `logEnabled`); warnings and errors always pass.

#include <string_view>

namespace morvane {

class Log {
public:
    static void SetEnabled(bool on);
    static bool Enabled();
    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
};

}  // namespace morvane
