#include "sdk/FBToolKit.h"

#include <string>

#include <fmt/format.h>

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
void FBToolKit::OnInit() { Corlanix::RadavClientTrace::Record("FBToolKit.OnInit"); }
void FBToolKit::OnDestroy() { Corlanix::RadavClientTrace::Record("FBToolKit.OnDestroy"); }
void FBToolKit::OnApplicationPause(bool isPause) {
    Corlanix::RadavClientTrace::Record(std::string("FBToolKit.OnApplicationPause:") + (isPause ? "True" : "False"));
}
void FBToolKit::FacebookActivateApp() { Corlanix::RadavClientTrace::Record("FBToolKit.FacebookActivateApp"); }
void FBToolKit::FacebookLogAppEvent(const std::string& evtName, float valToSum, const std::string& paramsMapJson) {
    Corlanix::RadavClientTrace::Record("FBToolKit.FacebookLogAppEvent:" + evtName + "," + fmt::format("{}", valToSum) + "," +
                                       paramsMapJson);
}
