/*
 * Runs three independent behaviours: a placeholder avatar that reacts to a texture event, a scale
 * recomputed every frame from a followed widget, and a wheel pointer polled from a coroutine. The
 * pointer carries its contact state from one poll to the next in the last collider count, the last
 * hit and the enter and exit flags, so the order of steps within a poll matters. The avatar's
 * event token and the pointer's coroutine handle are taken at start-up and given up in OnDestroy.
 * Registration at the end makes these components, the curved grid and the list entrance available
 * to the factory by name.
 */
#include "ui/SmallViews.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "engine/Audio.h"
#include "engine/ComponentFactory.h"
#include "engine/Physics.h"
#include "ui/TweenUtil.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/TemplateFields.h"

namespace {

using engine::GameObject;

}  // namespace

// ---- AvatarView ----

AvatarView::AvatarView(const AvatarView& other)
    : engine::GameBehaviour(other),
      defaultSprite(other.defaultSprite),
      baseOnParent(other.baseOnParent),
      autoSnapSprite(other.autoSnapSprite),
      observedTexture(other.observedTexture) {}

void AvatarView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "defaultSprite", defaultSprite, context);
    ReadSceneRef(fields, "observedTexture", observedTexture, context);
    context.Read(fields, "baseOnParent", baseOnParent);
    context.Read(fields, "autoSnapSprite", autoSnapSprite);
}

void AvatarView::RemapReferences(const engine::InstanceMap& map) {
    defaultSprite.Remap(map);
    observedTexture.Remap(map);
}

// For "user1987" the last three characters give 9 + 8 + 7 = 24, then 24 mod 10 = 4, and the index
// is 2.
int AvatarView::GetIndexFromAccount(const std::string& account) {
    if (account.empty()) return 0;
    int sum = 0;
    // Texts of three characters or fewer are read from the start; the unsigned subtraction would
    // wrap around for them.
    const std::size_t from = account.size() > 3 ? account.size() - 3 : 0;
    for (std::size_t i = from; i < account.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(account[i]);
        if (c >= '0' && c <= '9') sum += c - '0';
    }
    return (sum % 10) / 2;
}

void AvatarView::SizeDefaultSprite() {
    uikit::UISprite* sprite = defaultSprite.get();
    uikit::UITexture* picture = observedTexture.get();
    // Both widgets are required even when snapping. InitDefaultSprite can get here after Awake
    // stopped early, so a missing one is passed over quietly.
    if (sprite == nullptr || picture == nullptr) return;
    if (autoSnapSprite) {
        sprite->MakePixelPerfect();
    } else {
        sprite->set_width(picture->width());
        sprite->set_height(picture->height());
    }
}

void AvatarView::Awake() {
    GameObject* go = gameObject();
    if (!defaultSprite) {
        if (GameObject* child = go->FindChild("defaultAvatar")) defaultSprite = child->GetComponent<uikit::UISprite>().get();
    }
    if (baseOnParent) {
        GameObject* parent = go->parent();
        // A parent without a texture widget replaces the template's reference with null and leads
        // to the error below. With no parent at all, a reference set in the template is kept.
        if (parent != nullptr) observedTexture = parent->GetComponent<uikit::UITexture>().get();
        if (!observedTexture) {
            Logger::Error("[AvatarView] \"" + go->name() + "\": the parent has no texture widget");
            return;
        }
    }
    if (!observedTexture) observedTexture = go->GetComponent<uikit::UITexture>().get();
    uikit::UITexture* picture = observedTexture.get();
    if (picture == nullptr || !defaultSprite) {
        Logger::Error("[AvatarView] \"" + go->name() + "\": " +
                      (picture == nullptr ? "no texture widget for the picture" : "no default avatar sprite"));
        return;
    }
    SizeDefaultSprite();
    defaultSprite->set_depth(picture->depth() - 1);
    // The callback captures this, so the token has to be kept for OnDestroy to remove it;
    // otherwise the picture could call into a destroyed view.
    token_ = picture->OnTextureChanged.Add([this](uikit::UITexture* t) { OnTextureChanged(t); });
    hasInited = true;
}

void AvatarView::OnTextureChanged(uikit::UITexture* texture) {
    // A cleared texture is ignored: the placeholder is only ever hidden here, not brought back.
    if (texture == nullptr || !texture->mainTexture()) return;
    if (baseOnParent) {
        gameObject()->SetActive(false);
    } else if (uikit::UISprite* sprite = defaultSprite.get()) {
        sprite->gameObject()->SetActive(false);
    }
}

void AvatarView::OnDestroy() {
    // A token of 0 means Awake never subscribed, and the picture may be gone before this view is.
    if (uikit::UITexture* picture = observedTexture.get(); picture != nullptr && token_ != 0) {
        picture->OnTextureChanged.Remove(token_);
    }
    token_ = 0;
}

void AvatarView::InitDefaultSprite(const std::string& defaultSpriteAccount) {
    if (defaultSpriteAccount.empty()) return;
    uikit::UISprite* sprite = defaultSprite.get();
    // The check for an empty atlas also protects the clamp below, where size() - 1 would wrap
    // around.
    if (sprite == nullptr || sprite->atlas() == nullptr || sprite->atlas()->sprites.empty()) return;
    const auto& pictures = sprite->atlas()->sprites;
    // The account index reaches 4, so smaller atlases fall back to their last picture: with three
    // pictures, index 4 becomes 2.
    const std::size_t index = std::min(static_cast<std::size_t>(GetIndexFromAccount(defaultSpriteAccount)), pictures.size() - 1);
    sprite->set_spriteName(pictures[index].name);
    SizeDefaultSprite();
    if (baseOnParent) {
        // This replaces the depth Awake gave, which was one below the picture.
        if (uikit::UITexture* picture = observedTexture.get()) sprite->set_depth(picture->depth() + 1);
    }
}

// ---- UIAutoScale ----

void UIAutoScale::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "aspect", aspect);
    ReadSceneRef(fields, "follow", follow, context);
    context.Read(fields, "tarWidth", tarWidth);
    context.Read(fields, "tarHeiht", tarHeiht);
    context.Read(fields, "ratio", ratio);
}

void UIAutoScale::Update() {
    uikit::UIWidget* w = follow.get();
    if (w == nullptr) {
        // Update comes back here every frame while the widget is missing, so the flag limits the
        // log to one entry.
        if (!warned_) Logger::Error("[UIAutoScale] \"" + gameObject()->name() + "\" follows no widget");
        warned_ = true;
        return;
    }
    GameObject* go = gameObject();
    // The base scale is captured once, on the first frame with a widget. Multiplying the current
    // scale instead would compound the factor every frame. A width of 1920 against 1280 gives 1.5
    // times the base, however often this runs.
    if (!isInit) {
        defaultScale = go->localScale;
        isInit = true;
    }
    engine::Vector3 s = go->localScale;
    if (aspect == 0 || aspect == 1) s.x = static_cast<float>(w->width()) / tarWidth * defaultScale.x;
    if (aspect == 0 || aspect == 2) s.y = static_cast<float>(w->height()) / tarHeiht * defaultScale.y;
    go->localScale = s;
}

// ---- UIPointer ----

void UIPointer::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "wheel", wheel, context);
    context.Read(fields, "ColliderRange", ColliderRange);
    ReadSceneRef(fields, "wheelPointClickSound", wheelPointClickSound, context);
    context.Read(fields, "revert", revert);
    ReadVector3(fields, "upDirection", upDirection, context);
    context.Read(fields, "collisionOffsetX", collisionOffsetX);
}

void UIPointer::RemapReferences(const engine::InstanceMap& map) {
    wheel.Remap(map);
    wheelPointClickSound.Remap(map);
}

// The raw pointer is handed out only while the weak reference shows that the collider still
// exists, so callers must be ready for null.
engine::Collider* UIPointer::lastHit() const {
    auto alive = lastHitRef_.lock();
    return alive && !alive->IsDestroyed() ? lastHit_ : nullptr;
}

void UIPointer::Start() {
    // Saved before polling starts, because Poll later turns the object and needs this as the
    // rotation to return to.
    defaultRotation = gameObject()->localRotation();
    routine_ = StartCoroutine(PollLoop());
}

void UIPointer::OnDestroy() {
    if (routine_) StopCoroutine(routine_);
    routine_.reset();
}

// The wait comes first, so the first poll happens one interval after Start. The loop has no exit
// of its own; OnDestroy stops it.
engine::Routine UIPointer::PollLoop() {
    for (;;) {
        co_await engine::WaitForSecondsRealtime{kPollSeconds};
        Poll();
    }
}

void UIPointer::Poll() {
    ++polls_;
    GameObject* go = gameObject();
    const float lossy = go->lossyScale().x;
    // Local over world scale is the inverse of the parents' scale, so dividing by it enlarges the
    // range with the parents. With local scale 1 under a parent of scale 2, the ratio is 0.5 and a
    // range of 0.05 becomes 0.1. A zero, negative or non-finite ratio leaves the range as it is.
    const float ratio = lossy != 0.0f ? go->localScale.x / lossy : 0.0f;
    const float radius = std::isfinite(ratio) && ratio > 0.0f ? ColliderRange / ratio : ColliderRange;
    const std::vector<engine::Collider*> hits = engine::Physics::OverlapSphere(go->position(), radius);
    // Only the first collider found is judged. With none found, the remembered one is used, which
    // tells the leaving branch below whether it was a peg that was left.
    const bool plug = [&] {
        engine::Collider* c = hits.empty() ? lastHit() : hits.front();
        return c != nullptr && c->gameObject()->name() == "Plug";
    }();
    // Only the change from no contact to contact counts. Moving from one peg straight to another
    // gives no second click and keeps the first as the last hit.
    if (lastColliderCount == 0 && !hits.empty()) {
        lastHit_ = hits.front();
        lastHitRef_ = lastHit_->weak_from_this();
        if (plug) {
            // A return tween may still be running from the previous peg and would work against the
            // lean set below.
            TweenUtil::CleanAllTween(go);
            enterCollision = true;
            exitCollision = false;
            if (engine::AudioSource* sound = wheelPointClickSound.get()) sound->PlayOneShot(sound->clip());
        }
    } else if (lastColliderCount > 0 && hits.empty()) {
        if (plug) {
            const engine::Quaternion now = go->localRotation();
            TweenUtil::BeginTweenRotation(go, now.x, now.y, now.z, now.w, 0.0f, 0.0f, 0.0f, 1.0f, 0.1f, 0.0f);
            enterCollision = false;
            exitCollision = true;
        }
    }
    // Updated after both branches, since they compare this poll with the previous count.
    lastColliderCount = static_cast<int>(hits.size());

    if (enterCollision) {
        if (engine::Collider* peg = lastHit()) {
            const engine::Vector3 at = go->position();
            const engine::Vector3 pegAt = peg->gameObject()->position();
            // With the pointer at x = 2.0 and an offset of 0.1, the edge is 2.1. A peg at 2.3
            // makes it lean without revert, one at 1.9 only with revert.
            const float edge = at.x + collisionOffsetX;
            if ((!revert && pegAt.x > edge) || (revert && pegAt.x < edge)) {
                const engine::Quaternion look = engine::Quaternion::LookRotation(pegAt - at, go->TransformDirection(upDirection));
                go->localEulerAngles = {0.0f, 0.0f, look.eulerAngles().z};
            }
        }
    }
    // Checked from the poll in which the peg is left. Below 100 the flag stays set and later polls
    // test again, unless a new peg clears it. A tilt of -20 degrees reads as 340 and passes, while
    // +20 does not.
    if (exitCollision) {
        enterCollision = false;
        if (go->localEulerAngles.z >= 100.0f) {
            // Cleared before the tween begins, so that the return is started once and not again on
            // every poll.
            exitCollision = false;
            const engine::Quaternion now = go->localRotation();
            const engine::Quaternion to = defaultRotation;
            TweenUtil::BeginTweenRotation(go, now.x, now.y, now.z, now.w, to.x, to.y, to.z, to.w, 0.1f, 0.0f);
        }
    }
}

// Each string equals the class's TypeName, so a rename has to change both.
void RegisterSmallViews() {
    engine::ComponentFactory::Register<AvatarView>("AvatarView");
    engine::ComponentFactory::Register<GridCurve>("GridCurve");
    engine::ComponentFactory::Register<UIAutoScale>("UIAutoScale");
    engine::ComponentFactory::Register<UIPointer>("UIPointer");
    engine::ComponentFactory::Register<ScrollViewAnimController>("ScrollViewAnimController");
    engine::ComponentFactory::Register<ScrollViewItemAnim>("ScrollViewItemAnim");
}
