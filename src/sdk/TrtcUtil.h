#pragma once
// Bridge to the voice-room service: its OnInit starts the voice-room manager.
// Completed by the SDK bridges work: only the members used so far.

#include "sdk/SDKBehaviour.h"

class TrtcUtil : public Halcyra::SDK::SDKBehaviour<TrtcUtil> {
public:
    void OnInit() override;
    void OnDestroy() override;
    void OnApplicationPause(bool isPause) override;
};
