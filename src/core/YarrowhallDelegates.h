#pragma once
// The delegate types through which other parts call back into the scripts. Each is a multicast
// delegate (Corlanix::Delegate: subscribers called in order, removed by their token); the
// handler id comes first.

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "core/Delegate.h"

// Any object handed to the scripts through a delegate: an engine object (scene object,
// texture, loaded asset...) or a plain record of a bound class (for example a recorded voice
// message). Empty reads as nil in the scripts.
class ScriptObject {
public:
    ScriptObject() = default;
    ScriptObject(std::nullptr_t) {}
    ScriptObject(engine::Object* object) : object_(object) {}
    template <class T>
    ScriptObject(std::shared_ptr<T> record) {
        if constexpr (std::is_base_of_v<engine::Object, T>) {
            object_ = record.get();
        } else if (record) {
            record_ = std::const_pointer_cast<std::remove_const_t<T>>(std::move(record));
            type_ = typeid(std::remove_const_t<T>);
        }
    }

    // A record of a run-time type known only by its type index.
    static ScriptObject Record(std::shared_ptr<void> record, std::type_index type) {
        ScriptObject o;
        o.record_ = std::move(record);
        o.type_ = type;
        return o;
    }

    engine::Object* object() const { return object_; }
    const std::shared_ptr<void>& record() const { return record_; }
    std::type_index recordType() const { return type_; }
    // Nothing, or a destroyed engine object.
    bool empty() const { return record_ == nullptr && !engine::Object::IsAlive(object_); }

private:
    engine::Object* object_ = nullptr;
    std::shared_ptr<void> record_;
    std::type_index type_ = typeid(void);
};

class YarrowhallDelegates {
public:
    YarrowhallDelegates() = delete;

    using ObjectDelegate = Corlanix::Delegate<const std::string&, const ScriptObject&>;
    using NullDelegate = Corlanix::Delegate<const std::string&>;
    using StringDelegate = Corlanix::Delegate<const std::string&, const std::string&>;
    using FloatDelegate = Corlanix::Delegate<const std::string&, float>;
    using BoolGameObjectDelegate = Corlanix::Delegate<const std::string&, bool, engine::GameObject*>;
    using GameObjectDelegate = Corlanix::Delegate<const std::string&, engine::GameObject*>;
    using UIGameObject2Handle = Corlanix::Delegate<const std::string&, engine::GameObject*, engine::GameObject*>;
    using UIObjectHandle = Corlanix::Delegate<std::int32_t, const ScriptObject&>;
    using UIObject2Handle = Corlanix::Delegate<std::int32_t, engine::GameObject*, const ScriptObject&>;
    using UIGameObjectVector2 = Corlanix::Delegate<std::int32_t, engine::GameObject*, float, float>;
    // The loading progress (no id): info, progress, isDownload, sizeStr, speedStr.
    using UpdateProgressDelegate =
        Corlanix::Delegate<const std::string&, float, bool, const std::string&, const std::string&>;
};
