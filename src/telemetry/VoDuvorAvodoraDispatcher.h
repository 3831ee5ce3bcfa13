#pragma once
// The file service's per-frame dispatcher, on the hidden scene object "VoDuvorAvodora" kept
// across scene loads: each frame it drains the service's main-thread queue (within the
// service's budget); when the application quits it stops the IO thread.

#include <string>

#include "engine/Component.h"

namespace Zt {

class VoDuvorAvodoraDispatcher : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "VoDuvorAvodoraDispatcher"; }

protected:
    void Awake() override;
    void Update() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;
};

}  // namespace Zt
