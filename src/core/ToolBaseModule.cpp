#include "core/ToolBaseModule.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>

#include "core/Logger.h"
#include "fmt/format.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

void HoldBack(ToolBaseModule::TypeMap& map, const std::string& type, const std::string& id) {
    auto& list = map[type];
    if (!Contains(list, id)) list.push_back(id);
}

// The ids of one dispatch, copied when it begins. Up to kInline of them (the usual count: an
// event has one or a few handlers) are kept in the walk's own frame, so that a dispatch makes no
// heap copy of its list; more go to the heap.
class IdSnapshot {
public:
    explicit IdSnapshot(const std::vector<std::string>& ids) : count_(ids.size()) {
        if (count_ <= kInline) {
            std::copy(ids.begin(), ids.end(), inline_.begin());
        } else {
            heap_ = ids;
        }
    }
    std::size_t size() const { return count_; }
    const std::string& operator[](std::size_t i) const { return count_ <= kInline ? inline_[i] : heap_[i]; }

private:
    static constexpr std::size_t kInline = 4;
    std::array<std::string, kInline> inline_;
    std::vector<std::string> heap_;
    std::size_t count_;
};

}  // namespace

bool ToolBaseModule::Initialize(Corlanix::IGameModuleManager&) { return true; }

void ToolBaseModule::OnUpdate(float, float) {}

void ToolBaseModule::RegisterOperationType(const std::string& type, const std::string& id) {
    if (isExecute_) {
        HoldBack(tempRegisterMap_, type, id);
        return;
    }
    auto& list = registerTypeMap_[type];
    if (Contains(list, id)) {
        Logger::Warning(fmt::format("[NativeToolKitMoudle.RegisterOperationType]  the type({0}) repreat the id({1})!", type, id));
        return;
    }
    list.push_back(id);
}

void ToolBaseModule::RemoveOperationType(const std::string& type, const std::string& id) {
    if (isExecute_) {
        HoldBack(tempDelMap_, type, id);
        return;
    }
    auto it = registerTypeMap_.find(type);
    if (it != registerTypeMap_.end()) {
        auto pos = std::find(it->second.begin(), it->second.end(), id);
        if (pos != it->second.end()) {
            it->second.erase(pos);
            return;
        }
    }
    Logger::Warning(fmt::format("[NativeToolKitMoudle.RemoveOperationType] can not found the type({0}) or the id({1})!", type, id));
}

void ToolBaseModule::ClearOperation() {
    if (tempDelMap_.empty() && tempRegisterMap_.empty()) return;  // the usual end of a dispatch
    TypeMap removals = std::move(tempDelMap_);
    tempDelMap_.clear();
    for (const auto& [type, ids] : removals) {
        for (const auto& id : ids) RemoveOperationType(type, id);
    }
    TypeMap registrations = std::move(tempRegisterMap_);
    tempRegisterMap_.clear();
    for (const auto& [type, ids] : registrations) {
        for (const auto& id : ids) RegisterOperationType(type, id);
    }
}

template <class Call>
void ToolBaseModule::Dispatch(bool hasHandler, const std::string& type, Call&& call) {
    if (!hasHandler) return;
    auto it = registerTypeMap_.find(type);
    if (it == registerTypeMap_.end()) return;
    // The ids counted now. A handler may change the registry, and a nested dispatch on this
    // module applies the held-back changes while this walk goes on: walking a copy keeps the
    // walk within what it counted.
    const IdSnapshot ids(it->second);
    isExecute_ = true;
    try {
        for (std::size_t i = 0; i < ids.size(); ++i) call(ids[i]);
    } catch (...) {
        isExecute_ = false;
        ClearOperation();
        throw;
    }
    isExecute_ = false;
    ClearOperation();
}

void ToolBaseModule::Execute(const YarrowhallDelegates::NullDelegate& handler, const std::string& type) {
    Dispatch(handler.HasSubscribers(), type, [&](const std::string& id) { handler(id); });
}

void ToolBaseModule::Execute(const YarrowhallDelegates::FloatDelegate& handler, const std::string& type, float argument) {
    Dispatch(handler.HasSubscribers(), type, [&](const std::string& id) { handler(id, argument); });
}

void ToolBaseModule::Execute(const YarrowhallDelegates::StringDelegate& handler, const std::string& type,
                             const std::string& argument) {
    Dispatch(handler.HasSubscribers(), type, [&](const std::string& id) { handler(id, argument); });
}

void ToolBaseModule::Execute(const YarrowhallDelegates::ObjectDelegate& handler, const std::string& type,
                             const ScriptObject& argument) {
    Dispatch(handler.HasSubscribers(), type, [&](const std::string& id) { handler(id, argument); });
}
