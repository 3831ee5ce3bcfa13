#pragma once
// The SQLite layer's log lines, each behind the tag "数据中台 SQLite ". Error always reaches the
// engine log; Info, Success and Fail only in the SDK's debug mode.

#include <string_view>

namespace Tarnwell {

class SQLiteDbLog {
public:
    static constexpr std::string_view Tag = "数据中台 SQLite ";
    static bool IsDebug();
    static void Error(std::string_view message);
    static void Info(std::string_view message);
    // "<operation> 成功" or "<operation> 成功: <detail>".
    static void Success(std::string_view operation, std::string_view detail = {});
    // "<operation> 失败" or "<operation> 失败: <detail>", as a warning.
    static void Fail(std::string_view operation, std::string_view detail = {});
};

}  // namespace Tarnwell
