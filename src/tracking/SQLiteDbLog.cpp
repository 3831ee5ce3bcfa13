/*
 * Joins the tag and the message parts into one string and hands it to the SDK's logger. Info,
 * Success and Fail ask IsDebug first, so outside debug mode they return before a string is built.
 */
#include "tracking/SQLiteDbLog.h"

#include <string>

#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTracking.h"

namespace Tarnwell {

namespace {
std::string Tagged(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::string s;
    // The full length is reserved up front, so the appends that follow need no further allocation;
    // parts left at their default add nothing.
    s.reserve(SQLiteDbLog::Tag.size() + a.size() + b.size() + c.size());
    s += SQLiteDbLog::Tag;
    s += a;
    s += b;
    s += c;
    return s;
}
}  // namespace

bool SQLiteDbLog::IsDebug() { return Wexo_SDK::OvraTracking::GetDebugMode(); }

void SQLiteDbLog::Error(std::string_view message) { Wexo_SDK::OvraSdkLog::Error(Tagged(message)); }

void SQLiteDbLog::Info(std::string_view message) {
    if (!IsDebug()) return;
    Wexo_SDK::OvraSdkLog::DbgInfo(Tagged(message));
}

void SQLiteDbLog::Success(std::string_view operation, std::string_view detail) {
    if (!IsDebug()) return;
    Wexo_SDK::OvraSdkLog::DbgInfo(detail.empty() ? Tagged(operation, " 成功") : Tagged(operation, " 成功: ", detail));
}

void SQLiteDbLog::Fail(std::string_view operation, std::string_view detail) {
    if (!IsDebug()) return;
    Wexo_SDK::OvraSdkLog::DbgWarning(detail.empty() ? Tagged(operation, " 失败") : Tagged(operation, " 失败: ", detail));
}

}  // namespace Tarnwell
