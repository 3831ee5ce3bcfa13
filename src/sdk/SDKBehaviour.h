#pragma once
// Base of the outside-service bridges: one T per process, made on first use of Instance().
// OnDestroy and OnApplicationPause do nothing unless the bridge overrides them.

#include <memory>

#include "sdk/ISDKBehaviour.h"

namespace Halcyra::SDK {

template <class T>
class SDKBehaviour : public ISDKBehaviour {
public:
    static const std::shared_ptr<T>& Instance() {
        if (!instance_) instance_ = std::shared_ptr<T>(new T());
        return instance_;
    }

    void OnDestroy() override {}
    void OnApplicationPause(bool /*isPause*/) override {}

protected:
    SDKBehaviour() = default;

private:
    static inline std::shared_ptr<T> instance_;
};

}  // namespace Halcyra::SDK
