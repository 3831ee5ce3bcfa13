#pragma once
// Event plumbing of the widget toolkit.
//
//   Multicast<Args...>  an ordered list of handlers, each removable by the token Add gave.
//                       Raising calls a snapshot of the list: handlers added or removed while
//                       it runs take effect from the next raise. A copy starts empty (handlers
//                       are run-time wiring, never part of a template).
//   EventDelegate       one entry of an event list: a C++ callback, or a target component and
//                       a method name (wired in templates; called as a message to the target's
//                       object).
//   EventList           the event lists of buttons, inputs, toggles, progress bars, tweeners:
//                       Add gives the entry, Remove takes that entry out again. Executing runs
//                       a snapshot, as a raise does: the list is shared with the runs under way
//                       and copied only when it changes during one, so executing allocates
//                       nothing.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Multicast.h"

namespace engine {
class Object;
class Component;
class InstanceMap;
class TemplateContext;
}  // namespace engine

namespace uikit {

// The toolkit's events are the engine's multicast delegates.
template <class... Args>
using Multicast = engine::Multicast<Args...>;

class EventDelegate {
public:
    using Callback = std::function<void()>;

    explicit EventDelegate(Callback callback) : callback_(std::move(callback)) {}
    EventDelegate(engine::Component* target, std::string method);

    // Runs the callback, or sends the method name as a message to the target's object (nothing
    // when the target is gone).
    void Execute() const;
    bool isValid() const;
    // The target while it is alive, else nullptr.
    engine::Component* target() const;
    const std::string& methodName() const { return method_; }
    bool hasCallback() const { return static_cast<bool>(callback_); }

private:
    friend class EventList;
    void SetTarget(engine::Component* target);
    Callback callback_;
    engine::Component* target_ = nullptr;
    std::weak_ptr<engine::Object> targetRef_;
    std::string method_;
};

class EventList {
public:
    using Entry = std::shared_ptr<EventDelegate>;

    EventList() = default;
    // Copies keep the entries wired to a target and method (template wiring), not callbacks.
    EventList(const EventList& other);
    EventList& operator=(const EventList& other);

    Entry Add(EventDelegate::Callback callback);
    Entry Add(engine::Component* target, std::string method);
    // Takes that entry out; false when it is not in the list.
    bool Remove(const Entry& entry);
    void Clear() { entries_.reset(); }
    int Count() const { return entries_ ? static_cast<int>(entries_->size()) : 0; }
    const std::vector<Entry>& entries() const;

    // Runs a snapshot of the entries in order.
    void Execute() const;

    // Reads template wiring: an array of {"target": component reference, "method": "Name"}.
    void Deserialize(const nlohmann::json& value, engine::TemplateContext& context);
    // Points template-wired targets at the copies of a copied tree.
    void Remap(const engine::InstanceMap& map);

private:
    using List = std::vector<Entry>;
    // The list to change: this one's own, copied first when a run under way holds it.
    List& Writable();

    std::shared_ptr<List> entries_;
};

}  // namespace uikit
