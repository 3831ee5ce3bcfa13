#pragma once
// Records every message of the engine's log while it lives. Any thread.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Debug.h"

namespace nettest {

class LogCapture {
public:
    struct Entry {
        engine::LogType type;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const;
    // Messages of that type holding the text.
    int Count(engine::LogType type, std::string_view text) const;
    // Any message holding the text.
    bool Contains(std::string_view text) const;
    void Clear();

private:
    // Shared with the hook, which may still run on another thread just after removal.
    struct State {
        std::mutex mutex;
        std::vector<Entry> entries;
    };
    int id_;
    std::shared_ptr<State> state_;
};

}  // namespace nettest
