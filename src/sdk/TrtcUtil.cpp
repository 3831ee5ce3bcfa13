#include "sdk/TrtcUtil.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
void TrtcUtil::OnInit() { Corlanix::RadavClientTrace::Record("TrtcUtil.OnInit"); }
void TrtcUtil::OnDestroy() { Corlanix::RadavClientTrace::Record("TrtcUtil.OnDestroy"); }
void TrtcUtil::OnApplicationPause(bool isPause) {
    Corlanix::RadavClientTrace::Record(std::string("TrtcUtil.OnApplicationPause:") + (isPause ? "True" : "False"));
}
