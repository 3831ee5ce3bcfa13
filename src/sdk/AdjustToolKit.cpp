#include "sdk/AdjustToolKit.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
void AdjustToolKit::OnInit() { Corlanix::RadavClientTrace::Record("AdjustToolKit.OnInit"); }
void AdjustToolKit::OnDestroy() { Corlanix::RadavClientTrace::Record("AdjustToolKit.OnDestroy"); }
void AdjustToolKit::OnApplicationPause(bool isPause) {
    Corlanix::RadavClientTrace::Record(std::string("AdjustToolKit.OnApplicationPause:") + (isPause ? "True" : "False"));
}
