#pragma once
// Bridge to the attribution SDK.
// Completed by the SDK bridges work: only the members used so far.

#include <string>

#include "sdk/SDKBehaviour.h"

class AdjustToolKit : public Halcyra::SDK::SDKBehaviour<AdjustToolKit> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;

    // The Google advertising id the attribution SDK has reported; "" until it has arrived.
    // Built whole by the outside-service work: until then no id arrives.
    const std::string& GoogleAdId() const { return googleAdId_; }

private:
    std::string googleAdId_;
};
