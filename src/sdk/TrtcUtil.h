#pragma once
// The voice-room starter, third of the SDK behaviours the root object starts: its OnInit makes
// the voice-room manager (TRTCManager, created on first use) and starts it. Pause and destroy do
// nothing. The scripts do not see it.

#include "sdk/SDKBehaviour.h"

class TrtcUtil : public Halcyra::SDK::SDKBehaviour<TrtcUtil> {
public:
    void OnInit() override;
};
