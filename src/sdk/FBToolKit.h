#pragma once
// Bridge to the social-network SDK.
// Completed by the SDK bridges work: only the members used so far.

#include <string>

#include "sdk/SDKBehaviour.h"

class FBToolKit : public Halcyra::SDK::SDKBehaviour<FBToolKit> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;

    // Logs the app activation to the SDK when it is initialised; otherwise starts its set-up.
    static void FacebookActivateApp();
    // Logs the app event evtName with the value and the parameters of the JSON object text
    // paramsMapJson (none when empty) when the SDK is initialised; otherwise nothing.
    void FacebookLogAppEvent(const std::string& evtName, float valToSum, const std::string& paramsMapJson);
};
