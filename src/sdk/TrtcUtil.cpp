/*
 * Starts the voice-room manager through its shared instance on OnInit.
 */
#include "sdk/TrtcUtil.h"

#include "voice/TRTCManager.h"

void TrtcUtil::OnInit() { TRTCVoiceRoom::TRTCManager::Instance()->OnInit(); }
