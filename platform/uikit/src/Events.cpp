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
    entries_.clear();
    for (const auto& e : other.entries_) {
        if (!e->callback_) entries_.push_back(std::make_shared<EventDelegate>(e->target(), e->method_));
    }
    return *this;
}

EventList::Entry EventList::Add(EventDelegate::Callback callback) {
    if (!callback) return nullptr;
    auto entry = std::make_shared<EventDelegate>(std::move(callback));
    entries_.push_back(entry);
    return entry;
}

EventList::Entry EventList::Add(engine::Component* target, std::string method) {
    auto entry = std::make_shared<EventDelegate>(target, std::move(method));
    entries_.push_back(entry);
    return entry;
}

bool EventList::Remove(const Entry& entry) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (*it == entry) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

void EventList::Execute() const {
    if (entries_.empty()) return;
    std::vector<Entry> snapshot = entries_;
    for (const auto& e : snapshot) e->Execute();
}

void EventList::Deserialize(const nlohmann::json& value, engine::TemplateContext& context) {
    if (!value.is_array()) context.FailAt(value, "an event list must be an array");
    for (const auto& item : value) {
        if (!item.is_object() || !item.contains("target") || !item.contains("method") || !item["method"].is_string()) {
            context.FailAt(item, "an event list entry needs \"target\" and a \"method\" name");
        }
        auto* target = context.ResolveComponent(item["target"]);
        entries_.push_back(std::make_shared<EventDelegate>(target, item["method"].get<std::string>()));
    }
}

void EventList::Remap(const engine::InstanceMap& map) {
    for (auto& e : entries_) {
        if (!e->callback_ && e->target_ != nullptr) e->SetTarget(map.Map(e->target_));
    }
}

}  // namespace uikit
