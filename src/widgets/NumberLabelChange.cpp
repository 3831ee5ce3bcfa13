/*
 * Turns elapsed frame time into label text. ChangeNum reads the starting number from the label and
 * raises isChanging; Update then adds each frame's delta and writes an interpolated whole number.
 * Both end in Finish, which writes the exact target and destroys the component.
 */
#include "widgets/NumberLabelChange.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

std::optional<std::int32_t> NumberLabelChange::ParseInt32(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec; trailing characters, as in "12a", leave end short of the text's end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

uikit::UILabel* NumberLabelChange::Label() {
    if (gameObject() == nullptr) return nullptr;
    auto label = gameObject()->GetComponent<uikit::UILabel>();
    return label.get();
}

void NumberLabelChange::ChangeNum(std::int32_t num, float seconds) {
    // Written as a negation so that NaN is refused too.
    if (!(seconds > 0.0f)) return;
    uikit::UILabel* label = Label();
    if (label == nullptr) return;
    // Set before parsing, because Finish writes it when the text is no number.
    to = num;
    const auto current = ParseInt32(label->text());
    if (!current) {
        // Nothing to roll from: show the target now.
        Finish();
        return;
    }
    from = *current;
    time = seconds;
    passedTime = 0.0f;
    isChanging = true;
}

void NumberLabelChange::Finish() {
    isChanging = false;
    if (uikit::UILabel* label = Label()) label->set_text(std::to_string(to));
    // Removed at once, so that a roll asked for later in this frame gets a component of its own.
    engine::DestroyImmediate(this);
}

void NumberLabelChange::Update() {
    if (!isChanging) return;
    passedTime += engine::Time::deltaTime();
    if (passedTime > time) {
        Finish();
        // Finish has destroyed this component, so no member may be touched afterwards.
        return;
    }
    uikit::UILabel* label = Label();
    if (label == nullptr) return;
    const double f = std::clamp(static_cast<double>(passedTime) / time, 0.0, 1.0);
    // Doubles hold any 32-bit difference exactly. Floor rounds downwards in both directions: 10 to
    // 0 at a quarter gives 7.5, shown as 7.
    const double value = std::floor(static_cast<double>(from) + (static_cast<double>(to) - from) * f);
    label->set_text(std::to_string(static_cast<std::int64_t>(value)));
}
