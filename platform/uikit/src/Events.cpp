/*
 * Stores lists of event handlers and runs them in the order they were added. A delegate either
 * calls a stored callback or sends a named message to its target's game object, which it skips
 * once that target is destroyed. The list is copy-on-write: Execute holds a snapshot while it
 * runs, and Add and Remove go through Writable, which clones a shared list. Handlers can therefore
 * change the list they are running from.
 */
#include "uikit/Events.h"

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Template.h"

namespace uikit {

EventDelegate::EventDelegate(engine::Component* target, std::string method) : method_(std::move(method)) {
    SetTarget(target);
}

void EventDelegate::SetTarget(engine::Component* target) {
    target_ = target;
    targetRef_ = target ? target->weak_from_this() : std::weak_ptr<engine::Object>();
}

engine::Component* EventDelegate::target() const {
    auto alive = targetRef_.lock();
    if (!alive || alive->IsDestroyed()) return nullptr;
    return target_;
}

bool EventDelegate::isValid() const { return callback_ ? true : (target() != nullptr && !method_.empty()); }

void EventDelegate::Execute() const {
    if (callback_) {
        callback_();
        return;
    }
    engine::Component* t = target();
    if (t == nullptr || method_.empty() || t->gameObject() == nullptr) return;
    t->gameObject()->SendMessage(method_);
}

EventList::EventList(const EventList& other) { *this = other; }

EventList& EventList::operator=(const EventList& other) {
    if (this == &other) return *this;
    entries_.reset();
    // Entries holding a callback are left out of the copy. The others get new delegates, so
    // remapping the copy doesn't retarget the source's entries.
    for (const auto& e : other.entries()) {
        if (!e->callback_) Writable().push_back(std::make_shared<EventDelegate>(e->target(), e->method_));
    }
    return *this;
}

// The use count is above 1 while an Execute snapshot is held. The clone copies the entry pointers,
// not the delegates, so handles returned by Add still match in Remove.
EventList::List& EventList::Writable() {
    if (!entries_) {
        entries_ = std::make_shared<List>();
    } else if (entries_.use_count() > 1) {
        entries_ = std::make_shared<List>(*entries_);
    }
    return *entries_;
}

const std::vector<EventList::Entry>& EventList::entries() const {
    static const List none;
    return entries_ ? *entries_ : none;
}

EventList::Entry EventList::Add(EventDelegate::Callback callback) {
    if (!callback) return nullptr;
    auto entry = std::make_shared<EventDelegate>(std::move(callback));
    Writable().push_back(entry);
    return entry;
}

EventList::Entry EventList::Add(engine::Component* target, std::string method) {
    auto entry = std::make_shared<EventDelegate>(target, std::move(method));
    Writable().push_back(entry);
    return entry;
}

bool EventList::Remove(const Entry& entry) {
    if (!entries_) return false;
    for (std::size_t i = 0; i < entries_->size(); ++i) {
        if ((*entries_)[i] == entry) {
            // A clone keeps the order, so the index found in the old list still fits.
            List& list = Writable();
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

void EventList::Execute() const {
    if (!entries_ || entries_->empty()) return;
    // Held for the run: a change made meanwhile goes to a copy, and this one (with the entries
    // on it) outlives an owner destroyed by one of them.
    const std::shared_ptr<const List> snapshot = entries_;
    // An entry removed during the run is still called, and an added one waits for the next
    // Execute.
    for (const auto& e : *snapshot) e->Execute();
}

void EventList::Deserialize(const nlohmann::json& value, engine::TemplateContext& context) {
    if (!value.is_array()) context.FailAt(value, "an event list must be an array");
    for (const auto& item : value) {
        if (!item.is_object() || !item.contains("target") || !item.contains("method") || !item["method"].is_string()) {
            context.FailAt(item, "an event list entry needs \"target\" and a \"method\" name");
        }
        auto* target = context.ResolveComponent(item["target"]);
        // Entries are appended, so reading into a filled list keeps what it had.
        Writable().push_back(std::make_shared<EventDelegate>(target, item["method"].get<std::string>()));
    }
}

void EventList::Remap(const engine::InstanceMap& map) {
    if (!entries_) return;
    for (auto& e : *entries_) {
        // Delegates are retargeted in place, so handles from Add still match after a remap.
        if (!e->callback_ && e->target_ != nullptr) e->SetTarget(map.Map(e->target_));
    }
}

}  // namespace uikit
