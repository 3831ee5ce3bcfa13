#include "engine/ComponentSnapshot.h"

#include <deque>

#include "engine/Component.h"

namespace engine {

namespace {

// The buffers of this thread's walks, by nesting level; a deque, so that a deeper level added
// meanwhile never moves the buffer of a walk under way.
struct Buffers {
    std::deque<ComponentSnapshot::List> levels;
    std::size_t depth = 0;
};

thread_local Buffers t_buffers;

ComponentSnapshot::List& NextLevel() {
    Buffers& b = t_buffers;
    if (b.levels.size() <= b.depth) b.levels.emplace_back();
    return b.levels[b.depth++];
}

}  // namespace

ComponentSnapshot::ComponentSnapshot(const List& components) : list_(NextLevel()) {
    try {
        list_.assign(components.begin(), components.end());
    } catch (...) {
        --t_buffers.depth;
        throw;
    }
}

ComponentSnapshot::~ComponentSnapshot() {
    list_.clear();
    --t_buffers.depth;
}

}  // namespace engine
