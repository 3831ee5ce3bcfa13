/*
 * Loads the channel record on first demand and keeps it beside the latest update record, both
 * behind one lock. A failed load is reported once through a replaceable abort handler, and a load
 * state stops the handler's own reads from starting another load.
 */
#include "core/AppData.h"

#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/Logger.h"
#include "core/RootServices.h"
#include "engine/Resources.h"

namespace {

// Done with an empty channel means that the load failed or that none was set; neither is retried
// until Reset.
enum class Load { NotTried, Loading, Done };

// Recursive, because code run by the load may ask for the record again on the same thread while
// the lock is held.
struct State {
    std::recursive_mutex lock;
    std::shared_ptr<Halcyra::ChannelData> channel;
    Load load = Load::NotTried;
    std::shared_ptr<NewUpdateData> newUpdate;
    AppData::AbortHandler abort;
};

State& S() {
    static State state;
    return state;
}

// The handler is copied under the lock and called after this scope ends, so it can replace itself
// through SetAbortHandler without changing the function being run.
void Abort(const std::string& log) {
    AppData::AbortHandler handler;
    {
        std::lock_guard lock(S().lock);
        handler = S().abort;
    }
    if (handler) {
        handler(AppData::kAbortCode, log);
    } else {
        RootServices::AbortErrorHandler(AppData::kAbortCode, log);
    }
}

}  // namespace

std::shared_ptr<Halcyra::ChannelData> AppData::ChannelData() {
    State& s = S();
    std::string failure;
    {
        std::lock_guard lock(s.lock);
        if (s.channel || s.load != Load::NotTried) {
            // Held, failed before, or being loaded further up this thread's stack (the abort
            // path reads the record again): no second load and no second abort.
            return s.channel;
        }
        // Set before the load starts, so a nested read returns at once instead of recursing.
        s.load = Load::Loading;
        try {
            const auto asset = engine::Resources::Load<engine::DataObject>(kChannelDataPath);
            if (!asset) {
                failure = fmt::format("the built-in channel record \"{}\" is missing", kChannelDataPath);
            } else if (auto typed = engine::DataObject::As<Halcyra::ChannelData>(asset)) {
                s.channel = std::move(typed);
            } else {
                failure = fmt::format("\"{}\" is a {}, not a {}", kChannelDataPath, asset->dataType(),
                                      Halcyra::ChannelData::kTypeName);
            }
        } catch (const std::exception& e) {
            failure = fmt::format("cannot read the built-in channel record \"{}\": {}", kChannelDataPath, e.what());
        }
        // On success the lock is held from start to finish, so other threads wait and then get the
        // record. After a failure it is released for the abort, and their reads get none
        // meanwhile.
        if (failure.empty()) {
            s.load = Load::Done;
            return s.channel;
        }
    }
    // Still in the Loading phase while the abort runs, so that its reads get none at once.
    Logger::Error(fmt::format("{} {}", kAbortCode, failure));
    try {
        Abort(failure);
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("the start-up abort failed: {}", e.what()));
    }
    std::lock_guard lock(s.lock);
    s.load = Load::Done;
    // Reads the field again instead of returning null, since the abort handler may have supplied a
    // record through SetChannelData.
    return s.channel;
}

// Marks the load as done even for null, so setting null also prevents the built-in record from
// being loaded.
void AppData::SetChannelData(std::shared_ptr<Halcyra::ChannelData> data) {
    std::lock_guard lock(S().lock);
    S().channel = std::move(data);
    S().load = Load::Done;
}

std::shared_ptr<NewUpdateData> AppData::NewUpdateData() {
    std::lock_guard lock(S().lock);
    return S().newUpdate;
}

void AppData::SetNewUpdateData(std::shared_ptr<::NewUpdateData> data) {
    std::lock_guard lock(S().lock);
    S().newUpdate = std::move(data);
}

void AppData::SetAbortHandler(AbortHandler handler) {
    std::lock_guard lock(S().lock);
    S().abort = std::move(handler);
}

void AppData::ResetAbortHandler() { SetAbortHandler(nullptr); }

// The abort handler is left installed; ResetAbortHandler removes it.
void AppData::Reset() {
    std::lock_guard lock(S().lock);
    S().channel.reset();
    S().load = Load::NotTried;
    S().newUpdate.reset();
}
