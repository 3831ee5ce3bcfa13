#include "sdk/FirebaseMessageUtil.h"

#include "core/RadavClientTrace.h"

// Completed by the SDK bridges work: only the members used so far.
const std::shared_ptr<FirebaseMessageUtil>& FirebaseMessageUtil::Instance() {
    static const std::shared_ptr<FirebaseMessageUtil> instance(new FirebaseMessageUtil());
    return instance;
}

void FirebaseMessageUtil::RequestNotificationPermission() {
    Corlanix::RadavClientTrace::Record("FirebaseMessageUtil.RequestNotificationPermission");
}
