#pragma once
// Bridge to the social-network SDK.
// Completed by the SDK bridges work: only the members used so far.

#include "sdk/SDKBehaviour.h"

class FBToolKit : public Halcyra::SDK::SDKBehaviour<FBToolKit> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;

    // Logs the app activation to the SDK when it is initialised; otherwise starts its set-up.
    static void FacebookActivateApp();
};
