#pragma once
// Holder of the build's channel record and of the last version-information record.

#include <functional>
#include <memory>
#include <string>

#include "core/ChannelData.h"

class NewUpdateData;

class AppData {
public:
    AppData() = delete;

    // The channel record, loaded from the built-in data object "Data/ChannelData" on the first
    // read and kept. When it cannot be loaded (absent, malformed or unreadable) the start-up
    // aborts through the abort handler with the code "Failed initialization! Code:1" and the
    // cause as log text, and the result is none; the load is not tried again, so the abort
    // is raised once. A read made while the record is being loaded (from the abort path) gets
    // none without loading again.
    static std::shared_ptr<Halcyra::ChannelData> ChannelData();
    static void SetChannelData(std::shared_ptr<Halcyra::ChannelData> data);

    // The last version-information record; none until the first answer arrives.
    static std::shared_ptr<::NewUpdateData> NewUpdateData();
    static void SetNewUpdateData(std::shared_ptr<::NewUpdateData> data);

    // Where the start-up abort goes (error code, log text). By default the root object's
    // abort handler; tests may put their own.
    using AbortHandler = std::function<void(const std::string& errorCode, const std::string& logMessage)>;
    static void SetAbortHandler(AbortHandler handler);
    static void ResetAbortHandler();

    // Forgets the records and the failed load (for a fresh start in tests).
    static void Reset();

    static constexpr const char* kChannelDataPath = "Data/ChannelData";
    static constexpr const char* kAbortCode = "Failed initialization! Code:1";
};
