#pragma once
// A snapshot of an object's component list for a walk whose calls may change the list (a
// receiver that adds or destroys components, or destroys the object): the walk sees the
// components as they were when it began, each kept alive until the walk ends. The buffers are
// kept and reused, one for each level of walks nested inside another's calls, so that a walk
// allocates nothing once its buffer has grown to the list's size. Per thread, like the objects
// it walks (main thread only).

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

class Component;

class ComponentSnapshot {
public:
    using List = std::vector<std::shared_ptr<Component>>;

    explicit ComponentSnapshot(const List& components);
    // Lets go of the components (the buffer stays for the next walk at this level).
    ~ComponentSnapshot();
    ComponentSnapshot(const ComponentSnapshot&) = delete;
    ComponentSnapshot& operator=(const ComponentSnapshot&) = delete;

    List::const_iterator begin() const { return list_.begin(); }
    List::const_iterator end() const { return list_.end(); }
    std::size_t size() const { return list_.size(); }

private:
    List& list_;
};

}  // namespace engine
