/*
 * Keeps one review component alive for the app and runs the store's review dialog from it.
 * GetInstance and Awake share a weak static reference, which decides who is the one instance;
 * OpenReview, called directly or through OnMessage, starts a coroutine that first requests the
 * flow and then launches it.
 */
#include "sdk/HalcyraReviewManager.h"

#include <memory>

#include <fmt/format.h>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "services/PlayReview.h"

namespace {

std::weak_ptr<engine::Object>& Stored() {
    static std::weak_ptr<engine::Object> instance;
    return instance;
}

// A lock that succeeds is not enough: the engine may have destroyed the component while something
// still holds its memory, so IsAlive is asked too. The cast relies on Stored receiving nothing but
// this type.
HalcyraReviewManager* StoredInstance() {
    auto object = Stored().lock();
    auto* manager = static_cast<HalcyraReviewManager*>(object.get());
    return engine::Object::IsAlive(manager) ? manager : nullptr;
}

}  // namespace

void HalcyraReviewManager::Register() { engine::ComponentFactory::Register<HalcyraReviewManager>(kObjectName); }

HalcyraReviewManager* HalcyraReviewManager::GetInstance() {
    if (HalcyraReviewManager* stored = StoredInstance()) return stored;
    if (auto* found = engine::FindObjectOfType<HalcyraReviewManager>()) {
        // Stored here as well, so the next call skips the scene search.
        Stored() = found->weak_from_this();
        return found;
    }
    auto object = engine::GameObject::Create(kObjectName);
    // Awake stores the new component.
    return object->AddComponent<HalcyraReviewManager>().get();
}

void HalcyraReviewManager::Awake() {
    // The test comes before the store, so a duplicate never replaces the first instance, and it
    // removes its whole game object, not just itself.
    if (HalcyraReviewManager* stored = StoredInstance(); stored != nullptr && stored != this) {
        engine::Destroy(gameObject());
        return;
    }
    Stored() = weak_from_this();
    engine::DontDestroyOnLoad(gameObject());
}

void HalcyraReviewManager::OnDestroy() {
    // A duplicate being destroyed must leave the reference to the real instance in place.
    if (StoredInstance() == this) Stored().reset();
}

void HalcyraReviewManager::OnMessage(std::string_view method, const std::string& arg) {
    if (method == "OpenReview") OpenReview(arg);
}

void HalcyraReviewManager::OpenReview(const std::string& /*iosStoreURL*/) {
    engine::Debug::LogWarning("打开商店评价");
    StartCoroutine(ReviewRoutine());
}

engine::Routine HalcyraReviewManager::ReviewRoutine() {
    auto request = services::PlayReview().RequestReviewFlow();
    co_await request;
    if (request->Error() != services::ReviewErrorCode::NoError) {
        engine::Debug::LogError(fmt::format("RequestFlowOperation error:{}", services::ToString(request->Error())));
        co_return;
    }
    // The launch needs the result of the finished request, so the two steps cannot run side by
    // side.
    auto launch = services::PlayReview().LaunchReviewFlow(request->GetResult());
    co_await launch;
    if (launch->Error() != services::ReviewErrorCode::NoError) {
        engine::Debug::LogError(fmt::format("RequestFlowOperation error:{}", services::ToString(launch->Error())));
    }
}
