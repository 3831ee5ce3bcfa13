#pragma once
// The push-message side of Firebase: one per process, made on first use. It keeps the device's
// messaging registration token for the scripts and the trace id of the last push message that
// carried one, subscribes the device to topics, picks the messaging app id of a game server and
// sends two reports to addresses the scripts give: the device report (a JSON object of texts,
// posted as "application/json") and the notification-click report (the trace id, posted as
// "text/plain"). Until the Firebase bridge has found the SDK available (isSuccess), every report
// and subscription is refused with a warning. Failed reports are only logged, never retried.
// Main thread only; the SDK's notices replace one text each.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Coroutine.h"

class FirebaseMessageUtil {
public:
    static constexpr const char* kNotificationPermission = "android.permission.POST_NOTIFICATIONS";

    static const std::shared_ptr<FirebaseMessageUtil>& Instance();

    // Set by the Firebase bridge once the SDK's dependency check has succeeded.
    bool isSuccess = false;
    // The latest registration token; "" until the service delivers one. Never logged.
    std::string fcmToken;

    // Subscribes to the messaging service's messages and tokens, reads the three messaging app
    // ids (a warning per missing key) and empties the trace id.
    void InitializeFirebase();
    void RemoveFirebase();

    // On Android API levels above 32, asks the user for "android.permission.POST_NOTIFICATIONS"
    // when it is not granted yet; otherwise nothing.
    void RequestNotificationPermission();

    // "" or none: the test app id; otherwise, in any letter case, "pt" the "fcmAppidpt" id, "es"
    // the "fcmAppidmx" id, and "" for any other code.
    std::string GetAppIdByServer(const std::optional<std::string>& serverCode) const;

    // The device report: jsonData, a JSON object of texts with no empty value, posted unchanged.
    // A text that is not a JSON object throws (the caller's error).
    void EquipmentPost(const std::string& url, const std::string& jsonData);
    // The click report of the last push message's trace id, which it empties.
    void NotificationClickPost(const std::string& url);
    // Subscribes the device to the topic named by each value of the JSON object of texts.
    void SubscribeTopic(const std::string& topicJsonStr);

    const std::string& traceId() const { return traceId_; }

    // The check of a JSON map of texts: (false, "The dictionary object is null") for no map,
    // (false, "The following key values are empty: k1, k2") naming the keys of missing or empty
    // values in the map's order, (true, none) otherwise. Any other value type is valid.
    template <class K, class V>
    static std::pair<bool, std::optional<std::string>> CheckMap(const std::vector<std::pair<K, std::optional<V>>>* map);

    // The "code" of a report answer (0 when it has none); a body that is not a JSON object, or a
    // code that is not an integer, throws.
    static long long ReadAnswerCode(const std::string& body);

private:
    FirebaseMessageUtil() = default;

    // Posts body and logs a non-zero answer code (codeWarning followed by it) or a transport
    // failure (failureWarning followed by the error).
    static engine::Routine PostReport(std::string url, std::string body, const char* contentType, const char* codeWarning,
                                      const char* failureWarning);

    std::string fcmAppidpt_;
    std::string fcmAppidmx_;
    std::string fcmAppidtest_;
    std::string traceId_;
    int messageHandler_ = 0;
    int tokenHandler_ = 0;
};

template <class K, class V>
std::pair<bool, std::optional<std::string>> FirebaseMessageUtil::CheckMap(
    const std::vector<std::pair<K, std::optional<V>>>* map) {
    if (map == nullptr) return {false, std::string("The dictionary object is null")};
    std::string empty;
    for (const auto& [key, value] : *map) {
        bool invalid = !value.has_value();
        if constexpr (std::is_convertible_v<V, std::string_view>) {
            if (value.has_value()) invalid = std::string_view(*value).empty();
        }
        if (!invalid) continue;
        if (!empty.empty()) empty += ", ";
        if constexpr (std::is_convertible_v<K, std::string_view>) {
            empty += std::string_view(key);
        } else {
            empty += std::to_string(key);
        }
    }
    if (!empty.empty()) return {false, "The following key values are empty: " + empty};
    return {true, std::nullopt};
}
