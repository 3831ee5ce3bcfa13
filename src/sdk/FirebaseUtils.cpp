#include "sdk/FirebaseUtils.h"

#include <string>

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
void FirebaseUtils::OnInit() { Corlanix::RadavClientTrace::Record("FirebaseUtils.OnInit"); }
void FirebaseUtils::OnDestroy() { Corlanix::RadavClientTrace::Record("FirebaseUtils.OnDestroy"); }
void FirebaseUtils::OnApplicationPause(bool isPause) {
    Corlanix::RadavClientTrace::Record(std::string("FirebaseUtils.OnApplicationPause:") + (isPause ? "True" : "False"));
}
