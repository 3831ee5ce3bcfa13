/*
 * Keeps each themed cell's label equal to the stake times the number in its symbolName. Start
 * settles the cell's size first, since the digits shown depend on the width, then refreshes once
 * and subscribes InitData to the reel's callback. OnReelChanged moves that subscription when the
 * cell goes to another reel, and OnDestroy drops it. subscribedTo_ and token_ belong together:
 * they name the one handler this cell has registered.
 */
#include "minigames/Theme2Slots.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Math.h"
#include "minigames/SlotsUtil.h"
#include "uikit/Widgets.h"

void Theme2SlotsReel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    SlotsReel::Deserialize(fields, context);
    int type = static_cast<int>(reelType);
    context.Read(fields, "reelType", type);
    if (type < 1 || type > 9) context.Fail("reelType", "expected 1 to 9");
    reelType = static_cast<Theme2SlotsReelType>(type);
    context.Read(fields, "posVal", posVal);
}

// Copies the template fields only. A copy that also took token_ and subscribedTo_ would remove the
// original's handler in its own Unsubscribe; it subscribes in its own Start instead.
Theme2SlotsCell::Theme2SlotsCell(const Theme2SlotsCell& other)
    : SlotsCell(other),
      defaultWidth(other.defaultWidth),
      defaultHeight(other.defaultHeight),
      bg(other.bg),
      winValeLabel(other.winValeLabel) {}

Theme2SlotsCell::~Theme2SlotsCell() = default;

void Theme2SlotsCell::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    SlotsCell::Deserialize(fields, context);
    context.Read(fields, "defaultWidth", defaultWidth);
    context.Read(fields, "defaultHeight", defaultHeight);
    if (auto it = fields.find("bg"); it != fields.end()) bg = context.ResolveComponent<uikit::UITexture>(*it);
    if (auto it = fields.find("winValeLabel"); it != fields.end())
        winValeLabel = context.ResolveComponent<uikit::UILabel>(*it);
}

void Theme2SlotsCell::RemapReferences(const engine::InstanceMap& map) {
    SlotsCell::RemapReferences(map);
    bg = map.Map(bg);
    winValeLabel = map.Map(winValeLabel);
}

void Theme2SlotsCell::Start() {
    auto* reel = dynamic_cast<Theme2SlotsReel*>(slotReel());
    if (reel == nullptr && slotReel() != nullptr)
        engine::Debug::LogWarning("Theme2SlotsCell: the reel of " + gameObject()->name() + " is not a Theme2SlotsReel");
    slotsReel_ = Slots::WeakOf(reel);
    const SlotsController* c = reel ? reel->controller() : nullptr;
    if (c != nullptr) {
        defaultWidth = engine::RoundHalfEvenToInt(c->symbolWidth);
        defaultHeight = engine::RoundHalfEvenToInt(c->symbolSizePlusMargin);
    }
    if (engine::Object::IsAlive(bg)) {
        bg->set_width(defaultWidth);
        bg->set_height(defaultHeight);
    }
    InitData(gameObject());
    started_ = true;
    Subscribe(reel);
}

void Theme2SlotsCell::OnDestroy() { Unsubscribe(); }

void Theme2SlotsCell::OnReelChanged(SlotsReel* previous) {
    static_cast<void>(previous);
    // Before Start there is nothing to move: Start reads the current reel itself.
    if (!started_) return;
    auto* reel = dynamic_cast<Theme2SlotsReel*>(slotReel());
    slotsReel_ = Slots::WeakOf(reel);
    Subscribe(reel);
}

void Theme2SlotsCell::Subscribe(Theme2SlotsReel* reel) {
    // The same live reel keeps its handler and token; any other, or none, first loses the old
    // handler.
    if (reel != nullptr && reel == Slots::Live(subscribedTo_)) return;
    Unsubscribe();
    if (reel == nullptr) return;
    std::weak_ptr<engine::Object> self = weak_from_this();
    Theme2SlotsCell* raw = this;
    token_ = reel->instanceSymbolCallBack.Add([self, raw](engine::GameObject* go) {
        // raw is touched only once the lock shows the cell still exists; alive then keeps it in
        // memory for the call.
        auto alive = self.lock();
        if (alive && !alive->IsDestroyed()) raw->InitData(go);
    });
    subscribedTo_ = Slots::WeakOf(reel);
}

void Theme2SlotsCell::Unsubscribe() {
    if (Theme2SlotsReel* old = Slots::Live(subscribedTo_)) old->instanceSymbolCallBack.Remove(token_);
    subscribedTo_.reset();
    token_ = 0;
}

void Theme2SlotsCell::InitData(engine::GameObject* go) {
    static_cast<void>(go);
    std::uint32_t n = 0;
    const char* first = symbolName.data();
    const char* last = first + symbolName.size();
    // The whole text must be digits that fit 32 bits: "25" gives 25, while "25x" stops early, "-3"
    // has no digit at its start and "4294967296" overflows.
    auto [end, ec] = std::from_chars(first, last, n);
    if (symbolName.empty() || ec != std::errc() || end != last) {
        engine::Debug::LogWarning("Theme2SlotsCell: the symbol \"" + symbolName + "\" of " + gameObject()->name() +
                                  " is not an unsigned whole number; its amount is left as it was");
        return;
    }
    if (!engine::Object::IsAlive(winValeLabel)) return;
    const float amount = SlotsData::bet * static_cast<float>(n);
    // Integer division, so the digit count moves in steps of two: width 269 gives 0, 270 and 539
    // give 2, 540 gives 4.
    winValeLabel->set_text(SlotsUtil::GetStaticLengthCureency(amount, (defaultWidth / 270) * 2));
}
