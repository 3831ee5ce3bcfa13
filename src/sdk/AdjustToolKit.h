#pragma once
// Bridge to the attribution SDK.
// Completed by the SDK bridges work: only the members used so far.

#include "sdk/SDKBehaviour.h"

class AdjustToolKit : public Halcyra::SDK::SDKBehaviour<AdjustToolKit> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;
};
