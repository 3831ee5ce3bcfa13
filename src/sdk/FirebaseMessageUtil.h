#pragma once
// Push-message helper of the push and analytics SDK: one per process, made on first use.
// Completed by the SDK bridges work: only the members used so far.

#include <memory>

class FirebaseMessageUtil {
public:
    static const std::shared_ptr<FirebaseMessageUtil>& Instance();

    // On Android API levels above 32, asks the user for "android.permission.POST_NOTIFICATIONS"
    // when it is not granted yet; otherwise nothing.
    void RequestNotificationPermission();

private:
    FirebaseMessageUtil() = default;
};
