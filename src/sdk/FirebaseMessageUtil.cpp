/*
 * Listens for Firebase messages and tokens, and reports the device and notification clicks to a
 * server by HTTP POST. InitializeFirebase registers the two handlers and reads the application
 * ids; a later message fills traceId_, which NotificationClickPost sends and empties. Both reports
 * run through the coroutine PostReport, which treats a non-zero "code" in the answer as a failure
 * worth a warning. Reports and topic subscriptions stop with a warning while isSuccess is false,
 * and InitializeFirebase does not set that flag itself.
 */
#include "sdk/FirebaseMessageUtil.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/CoroutineManager.h"
#include "core/ThirdPartyConst.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Permission.h"
#include "engine/WebRequest.h"
#include "sdk/NativeToolkit.h"
#include "sdk/SdkTexts.h"
#include "services/Firebase.h"

namespace {

std::string AsciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// A missing or null "code" counts as 0, which PostReport takes as success. So {} gives 0 and
// {"code":5} gives 5, while {"code":"5"} and a body that is not a JSON object throw
// std::runtime_error.
long long FirebaseMessageUtil::ReadAnswerCode(const std::string& body) {
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) throw std::runtime_error("the report answer is not a JSON object: " + body);
    const auto code = answer.find("code");
    if (code == answer.end() || code->is_null()) return 0;
    if (!code->is_number_integer()) throw std::runtime_error("the report answer's code is not an integer");
    return code->get<long long>();
}

const std::shared_ptr<FirebaseMessageUtil>& FirebaseMessageUtil::Instance() {
    static const std::shared_ptr<FirebaseMessageUtil> instance(new FirebaseMessageUtil());
    return instance;
}

void FirebaseMessageUtil::InitializeFirebase() {
    RemoveFirebase();  // a second initialisation must not hear every notice twice
    auto& firebase = services::Firebase();
    // Only the "traceId" entry of the message data is used. A message without one leaves the
    // earlier id in place, and a newer id replaces one that has not been reported yet.
    messageHandler_ = firebase.AddMessageReceived([this](const services::FirebaseMessage& message) {
        for (const auto& [key, value] : message.data) {
            if (key != "traceId") continue;
            traceId_ = value;
            engine::Debug::Log("OnMessageReceived traceId：" + value);
        }
    });
    tokenHandler_ = firebase.AddTokenReceived([this](const std::string& token) {
        fcmToken = token;
        engine::Debug::Log("Received FCM Registration Token: ");
    });
    // Pairs each configuration key with the member it fills. A missing key only causes a warning,
    // and the remaining ids are still read.
    const std::pair<const char*, std::string*> ids[] = {
        {"fcmAppidpt", &fcmAppidpt_}, {"fcmAppidmx", &fcmAppidmx_}, {"fcmAppidtest", &fcmAppidtest_}};
    for (const auto& [key, target] : ids) {
        if (!ThirdPartyConst::TryGetValue(key, *target)) {
            engine::Debug::LogWarning(std::string("Failed to obtain the FCM application ID: ") + key);
        }
    }
    // An id left from before this initialisation is dropped, so a click can be reported only after
    // a new message has brought one.
    traceId_.clear();
}

// Zero stands for "not registered". Resetting both handles makes a repeated call harmless and lets
// InitializeFirebase call this before anything was registered.
void FirebaseMessageUtil::RemoveFirebase() {
    auto& firebase = services::Firebase();
    if (messageHandler_ != 0) firebase.RemoveMessageReceived(messageHandler_);
    if (tokenHandler_ != 0) firebase.RemoveTokenReceived(tokenHandler_);
    messageHandler_ = 0;
    tokenHandler_ = 0;
}

void FirebaseMessageUtil::RequestNotificationPermission() {
    // From API level 33 (Android 13) on, notifications need a permission granted at run time; at
    // 32 and below nothing is asked. A permission already granted is not requested again.
    if (NativeToolkit::Instance()->GetAPILevel() > 32 &&
        !engine::Permission::HasUserAuthorizedPermission(kNotificationPermission)) {
        engine::Permission::RequestUserPermission(kNotificationPermission);
    }
}

// No code or an empty one selects the test id. Case is ignored, so "PT" and "pt" give the same id,
// and "es" maps to the mx id. An unknown code gives an empty text, which callers must expect.
std::string FirebaseMessageUtil::GetAppIdByServer(const std::optional<std::string>& serverCode) const {
    if (!serverCode || serverCode->empty()) return fcmAppidtest_;
    const std::string code = AsciiLower(*serverCode);
    if (code == "pt") return fcmAppidpt_;
    if (code == "es") return fcmAppidmx_;
    return {};
}

void FirebaseMessageUtil::EquipmentPost(const std::string& url, const std::string& jsonData) {
    if (!isSuccess) {
        engine::Debug::LogWarning("The device failed to report and the SDK was not successfully initialized");
        return;
    }
    // The parsed map serves only the check; the report sends jsonData itself, unchanged.
    const auto map = SdkTexts::ReadOrderedTextMap(jsonData);
    const auto [ok, message] = CheckMap(&map);
    if (!ok) {
        engine::Debug::LogWarning("Equipment reporting failed: " + message.value_or(""));
        return;
    }
    Corlanix::CoroutineManager::AddCoroutine(PostReport(url, jsonData, "application/json",
                                                        "The device failed to report, the error code",
                                                        "Equipment reporting failed."));
}

// The url and body are taken by value because the coroutine goes on after its caller has returned.
// The two warnings are plain pointers that are not copied, so pass string literals or other texts
// that live as long.
engine::Routine FirebaseMessageUtil::PostReport(std::string url, std::string body, const char* contentType,
                                                const char* codeWarning, const char* failureWarning) {
    auto request = engine::WebRequest::Post(std::move(url), std::move(body), contentType);
    co_await request->SendWebRequest();
    // Success here means only that the HTTP request went through; the server's own verdict is the
    // code in the body.
    if (request->result() == engine::WebRequestResult::Success) {
        const long long code = ReadAnswerCode(request->text());
        if (code != 0) engine::Debug::LogWarning(fmt::format("{}{}", codeWarning, code));
    } else {
        engine::Debug::LogWarning(failureWarning + request->error());
    }
    request->Dispose();
}

// Reports each stored trace id at most once: a second call finds it empty and stops, and a failed
// request does not put it back.
void FirebaseMessageUtil::NotificationClickPost(const std::string& url) {
    if (!isSuccess) {
        engine::Debug::LogWarning("The device failed to report notification and the SDK was not successfully initialized");
        return;
    }
    engine::Debug::Log("NotificationClickPost traceId：" + traceId_);
    if (traceId_.empty()) {
        engine::Debug::LogWarning("Notification reporting failed: traceId is empty");
        return;
    }
    // The request takes the trace id, which is emptied before it is sent.
    std::string body = std::exchange(traceId_, std::string());
    Corlanix::CoroutineManager::AddCoroutine(PostReport(url, std::move(body), "text/plain",
                                                        "The device failed to Notification report, the error code",
                                                        "Notification reporting failed."));
}

// Subscribes to each value of the JSON map; the keys are not used. For example
// {"a":"news","b":"sale"} subscribes to "news" and "sale".
void FirebaseMessageUtil::SubscribeTopic(const std::string& topicJsonStr) {
    if (!isSuccess) {
        engine::Debug::LogWarning("Subscription to the topic failed! The SDK was not initialized successfully");
        return;
    }
    const auto map = SdkTexts::ReadOrderedTextMap(topicJsonStr);
    const auto [ok, message] = CheckMap(&map);
    if (!ok) {
        engine::Debug::LogWarning("Failed to subscribe to the topic: " + message.value_or(""));
        return;
    }
    for (const auto& [key, topic] : map) {
        // The values are dereferenced without a test of their own, so this loop must stay behind
        // the CheckMap test. Each topic reports its own error, and one failure reported this way
        // does not stop the others.
        services::Firebase().SubscribeTopic(*topic, [](const std::string& error) {
            if (!error.empty()) engine::Debug::LogWarning(fmt::format("Failed to subscribe to the topic: {}", error));
        });
    }
}
