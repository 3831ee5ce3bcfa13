#pragma once
// Bridge to the push and analytics SDK.
// Completed by the SDK bridges work: only the members used so far.

#include "sdk/SDKBehaviour.h"

class FirebaseUtils : public Halcyra::SDK::SDKBehaviour<FirebaseUtils> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;
};
