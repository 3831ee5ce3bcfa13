#pragma once
// Base of the outside-service bridges that start with the app: one T per process, made with
// T's constructor on the first use of Instance() and kept for the process (also after
// OnDestroy). OnDestroy and OnApplicationPause do nothing unless the bridge overrides them.
// The root object drives them; the engine does not. Main thread only.

#include <memory>

#include "sdk/ISDKBehaviour.h"

namespace Halcyra::SDK {

// An order a callback may declare; nothing in the system reads it.
class IOrderCallback {
public:
    virtual ~IOrderCallback() = default;
    virtual int callbackOrder() const = 0;
};

template <class T>
class SDKBehaviour : public ISDKBehaviour, public IOrderCallback {
public:
    static const std::shared_ptr<T>& Instance() {
        if (!instance_) instance_ = std::shared_ptr<T>(new T());
        return instance_;
    }

    void OnDestroy() override {}
    void OnApplicationPause(bool /*isPause*/) override {}
    // The instance's own number, 0: no bridge sets it.
    int callbackOrder() const override { return callbackOrder_; }

protected:
    SDKBehaviour() = default;

private:
    int callbackOrder_ = 0;
    static inline std::shared_ptr<T> instance_;
};

}  // namespace Halcyra::SDK
