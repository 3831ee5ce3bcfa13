#pragma once
// Google Play's in-app review dialog. One component for the app, on an object that survives
// scene loads: a second one destroys its own object. OpenReview runs the review flow (request,
// then launch) as a routine on this component and only logs failures; nothing reaches the
// scripts. A message "OpenReview" with one text to the object does the same. Main thread only.

#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Coroutine.h"

class HalcyraReviewManager : public engine::GameBehaviour {
public:
    static constexpr const char* kObjectName = "HalcyraReviewManager";
    std::string TypeName() const override { return kObjectName; }

    // The stored instance; else the first such component of the scene; else a new object
    // "HalcyraReviewManager" with the component.
    static HalcyraReviewManager* GetInstance();

    // Logs "打开商店评价" and starts the review routine (the address is used on iOS only).
    void OpenReview(const std::string& iosStoreURL);

    void Awake() override;
    void OnDestroy() override;
    void OnMessage(std::string_view method, const std::string& arg) override;

    // Registers the component type for templates.
    static void Register();

private:
    engine::Routine ReviewRoutine();
};
