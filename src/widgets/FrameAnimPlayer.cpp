/*
 * Plays a sprite animation described by a JSON record, and starts a list of skeletal animations.
 * Awake launches LoadConfig, which parses the record, prepares the sprite and its atlas, and sets
 * isInited; Play then puts the player in the Ready state. Update feeds the frame time to Step,
 * which waits out the start delay, moves through the frames and pauses between passes, and finally
 * calls onFinish. Step counts the remaining passes in the loaded record itself.
 */
#include "widgets/FrameAnimPlayer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/CoroutineManager.h"
#include "core/Logger.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "hotupdate/ResourceManager.h"
#include "uikit/Widgets.h"
#include "widgets/SkeletonPlayback.h"

namespace {

using nlohmann::json;

// The character goes through unsigned char because tolower is undefined for negative values other
// than EOF.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The member of `object` whose key equals `key` in any case (the first such).
const json* Member(const json& object, std::string_view key) {
    // A JSON object of this library iterates in key order, so if both "Name" and "name" are
    // present, the capitalised one is found first.
    const std::string want = Lower(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (Lower(it.key()) == want) return &it.value();
    }
    return nullptr;
}

// Reads optional members: one that is missing or null leaves the caller's default in place, and
// one of the wrong type fails the whole parse. Reading may go on after a failure, since ok never
// returns to true.
struct Reader {
    std::string* error;
    bool ok = true;
    void Fail(std::string why) {
        // Only the first reason is kept, so later failures do not hide the original one.
        if (ok && error != nullptr) *error = std::move(why);
        ok = false;
    }
    void Text(const json& o, const char* key, std::string& out) {
        const json* v = Member(o, key);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_string()) return Fail(std::string("\"") + key + "\" is not a text");
        out = v->get<std::string>();
    }
    void Flag(const json& o, const char* key, bool& out) {
        const json* v = Member(o, key);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_boolean()) return Fail(std::string("\"") + key + "\" is not a flag");
        out = v->get<bool>();
    }
    void Number(const json& o, const char* key, float& out) {
        const json* v = Member(o, key);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_number()) return Fail(std::string("\"") + key + "\" is not a number");
        const double d = v->get<double>();
        // A value such as 1e39 fits a double but not a float, and converting it would be
        // undefined. The negated form would also turn away a NaN.
        if (!(d >= -std::numeric_limits<float>::max() && d <= std::numeric_limits<float>::max()))
            return Fail(std::string("\"") + key + "\" is out of range");
        out = static_cast<float>(d);
    }
    void Integer(const json& o, const char* key, int& out) {
        const json* v = Member(o, key);
        if (v == nullptr || v->is_null()) return;
        if (!v->is_number_integer()) return Fail(std::string("\"") + key + "\" is not an integer");
        // Large unsigned values must be caught before the signed read: 18446744073709551615 would
        // become -1 there and pass the range test.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return Fail(std::string("\"") + key + "\" is out of range");
        const auto n = v->get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return Fail(std::string("\"") + key + "\" is out of range");
        out = static_cast<int>(n);
    }
};

}  // namespace

// ---- record ----

std::optional<FrameAnimation> FrameAnimation::Parse(std::string_view text, std::string* error) {
    // The last argument turns parse exceptions off; bad text comes back as a discarded value
    // instead.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        if (error != nullptr) *error = "not JSON";
        return std::nullopt;
    }
    if (!doc.is_object()) {
        if (error != nullptr) *error = "not a JSON object";
        return std::nullopt;
    }
    Reader r{error};
    FrameAnimation a;
    r.Text(doc, "Name", a.Name);
    r.Integer(doc, "width", a.width);
    r.Integer(doc, "height", a.height);
    r.Number(doc, "LoopInterval", a.LoopInterval);
    r.Flag(doc, "IsLoop", a.IsLoop);
    r.Integer(doc, "LoopTimes", a.LoopTimes);
    r.Flag(doc, "EndRemove", a.EndRemove);
    if (const json* frames = Member(doc, "Frames"); frames != nullptr && !frames->is_null()) {
        if (!frames->is_array()) {
            r.Fail("\"Frames\" is not a list");
        } else {
            a.Frames.reserve(frames->size());
            for (const json& f : *frames) {
                if (!f.is_object()) {
                    r.Fail("a frame is not an object");
                    break;
                }
                AnimPerFrameData frame;
                r.Text(f, "Name", frame.Name);
                r.Number(f, "Delta", frame.Delta);
                // Subtracting a negative duration would make passTime grow, and the frame loop in
                // Step might then never end.
                if (frame.Delta < 0.0f) r.Fail("a frame's \"Delta\" is negative");
                if (!r.ok) break;
                a.Frames.push_back(std::move(frame));
            }
        }
    }
    if (!r.ok) return std::nullopt;
    return a;
}

// ---- player ----

FrameAnimPlayer::FrameAnimPlayer(const FrameAnimPlayer& other)
    : engine::GameBehaviour(other),
      AnimationName(other.AnimationName),
      StartDelay(other.StartDelay),
      ConfigText(other.ConfigText),
      IsAutoPlay(other.IsAutoPlay) {}

void FrameAnimPlayer::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "AnimationName", AnimationName);
    context.Read(fields, "StartDelay", StartDelay);
    context.Read(fields, "IsAutoPlay", IsAutoPlay);
    if (auto it = fields.find("ConfigText"); it != fields.end()) ConfigText = context.ResolveAsset<engine::TextAsset>(*it);
}

// As the sprite can be destroyed while the player lives on, the raw pointer is handed out only
// after the weak reference has been checked.
uikit::UISprite* FrameAnimPlayer::sprite() const {
    auto alive = spriteRef_.lock();
    return alive && !alive->IsDestroyed() ? sprite_ : nullptr;
}

void FrameAnimPlayer::Awake() {
    if (AnimationName.empty()) {
        engine::Debug::LogError("FrameAnimPlayer.AnimationName must not be empty.");
        return;
    }
    Corlanix::CoroutineManager::AddCoroutine(LoadConfig());
}

engine::Routine FrameAnimPlayer::LoadConfig() {
    // The routine belongs to the global host: the player may be gone after any wait.
    std::weak_ptr<engine::Object> self = weak_from_this();
    // With no ConfigText, anim stays empty and the next test ends the routine.
    if (ConfigText) anim = FrameAnimation::Parse(ConfigText->text());
    if (!anim) {
        engine::Debug::LogError("FrameAnimPlayer.Init. Creating Animation Error.");
        co_return;
    }
    auto s = gameObject() != nullptr ? gameObject()->GetComponent<uikit::UISprite>() : nullptr;
    if (!s) {
        Logger::Error("FrameAnimPlayer.Init Sprite is not found.");
        co_await engine::WaitForNextFrame{};
        co_return;
    }
    sprite_ = s.get();
    spriteRef_ = s;
    // An atlas already set on the sprite is kept; the resource is loaded only when there is none.
    if (s->atlas() == nullptr) {
        std::shared_ptr<engine::GameObject> atlasObject = ResourceManager::getInstance().Load("FrameEffect/" + AnimationName);
        if (!atlasObject) {
            engine::Debug::LogError("FrameAnimPlayer.Init 没有打资源。FrameEffect/" + AnimationName);
            co_await engine::WaitForNextFrame{};
            co_return;
        }
        auto atlas = atlasObject->GetComponent<uikit::UIAtlas>();
        s->set_atlas(atlas.get());
    }
    s->set_width(anim->width);
    s->set_height(anim->height);
    if (anim->Frames.empty()) {
        engine::Debug::LogError("FrameAnimPlayer.Init Frame is less then 1.");
        co_await engine::WaitForNextFrame{};
        // The wait may have outlived the player, so its members may be touched again only after
        // this check.
        auto alive = self.lock();
        if (!alive || alive->IsDestroyed()) co_return;
    } else {
        ShowFrame(frameIndex);
    }
    // Must precede Play, which otherwise would just note the request and return.
    isInited = true;
    if (IsAutoPlay) Play();
}

// Does nothing without a live sprite, a loaded record or a valid index, so callers need not check
// these first.
void FrameAnimPlayer::ShowFrame(int index) {
    uikit::UISprite* s = sprite();
    if (s == nullptr || !anim || index < 0 || index >= static_cast<int>(anim->Frames.size())) return;
    s->set_spriteName(anim->Frames[static_cast<size_t>(index)].Name);
}

void FrameAnimPlayer::Play() {
    if (!isInited) {
        // A call made before loading has finished is remembered here, and LoadConfig starts
        // playback at its end.
        IsAutoPlay = true;
        return;
    }
    frameIndex = 0;
    if (!anim || anim->Frames.empty()) {
        engine::Debug::LogError("FrameAnimPlayer.Init Frame is less then 1.");
    } else {
        ShowFrame(0);
    }
    state = FrameAnimPlayState::Ready;
}

void FrameAnimPlayer::Update() { Step(engine::Time::deltaTime()); }

void FrameAnimPlayer::Step(float dt) {
    if (state == FrameAnimPlayState::Ready) {
        passTime += dt;
        // The delay must be exceeded, not just reached; the time beyond it carries over into
        // playback.
        if (!(passTime > StartDelay)) return;
        passTime -= StartDelay;
        state = FrameAnimPlayState::Playing;
    }
    if (state != FrameAnimPlayState::Playing || !anim) return;
    passTime += dt;
    if (IsLoopInterval) {
        // Frames stand still until the pause between passes is over, and the surplus then counts
        // towards the first frame.
        if (passTime < anim->LoopInterval) return;
        IsLoopInterval = false;
        passTime -= anim->LoopInterval;
    }
    auto& frames = anim->Frames;
    if (frames.empty()) return;
    // The passes are counted down to 0 at the lowest: every count of 0 or less ends alike, and a
    // count of INT_MIN never wraps.
    const auto countDown = [this](int passes) {
        anim->LoopTimes = anim->LoopTimes > passes ? anim->LoopTimes - passes : 0;
    };
    // What passTime was when the running pass started here, and whether that was at frame 0 (a
    // whole pass, whose length may stand for the passes that follow).
    float passStart = passTime;
    bool wholePass = frameIndex == 0;
    // A frame lasts through exactly its Delta. With three frames of 0.1 and passTime 0.25 at frame
    // 0, two are passed and frame 2 is shown with about 0.05 left.
    while (passTime > frames[static_cast<size_t>(frameIndex)].Delta) {
        passTime -= frames[static_cast<size_t>(frameIndex)].Delta;
        ++frameIndex;
        if (frameIndex >= static_cast<int>(frames.size())) {
            if (anim->LoopInterval > 0.0f) IsLoopInterval = true;
            frameIndex = 0;
            countDown(1);
            if (anim->LoopTimes <= 0 && !anim->IsLoop) {
                // The state is set before onFinish so that a handler calling Play keeps its Ready
                // state. No member is touched after the callback.
                state = FrameAnimPlayState::End;
                if (anim->EndRemove) {
                    if (uikit::UISprite* s = sprite()) s->set_atlas(nullptr);
                }
                if (gameObject() != nullptr) onFinish(gameObject());
                return;
            }
            // A pass that took no time at the resolution of passTime (deltas of 0, or too small
            // to change it) would cycle for ever within this step.
            const float took = passStart - passTime;
            // The time left stays in passTime for the next step.
            if (!(took > 0.0f)) return;
            if (wholePass && passTime > took) {
                // The time left holds more whole passes: they are counted without being walked
                // (the last one of a counted animation is played out below).
                double skip = std::floor(static_cast<double>(passTime) / took);
                // One pass is held back so that the ending code above still runs. For passes of
                // 0.5 with 2.2 left and LoopTimes at 3, skip falls from 4 to 2, leaving 1.2 and a
                // count of 1.
                if (!anim->IsLoop) skip = std::min(skip, static_cast<double>(anim->LoopTimes) - 1.0);
                if (skip >= 1.0) {
                    passTime = static_cast<float>(passTime - skip * took);
                    // Clamped first because converting a double beyond the int range is undefined,
                    // which an endless animation with tiny deltas could reach.
                    countDown(static_cast<int>(std::min(skip, static_cast<double>(std::numeric_limits<int>::max()))));
                }
            }
            passStart = passTime;
            // The index has just returned to 0, so the next pass is measured from its beginning.
            wholePass = true;
        }
        // While a pause is pending, the sprite keeps the frame it last showed.
        if (!IsLoopInterval) ShowFrame(frameIndex);
    }
}

// ---- skeletal list ----

void SkeletonAnimList::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    auto it = fields.find("list");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("list", "expected a list of animations");
    // A list in the template replaces the current entries; without one they stay as they are.
    list.clear();
    for (const auto& e : *it) {
        if (!e.is_object()) context.FailAt(e, "expected {\"name\", \"delay\", \"loop\"}");
        SkeletonAnimData d;
        context.Read(e, "name", d.name);
        context.Read(e, "delay", d.delay);
        context.Read(e, "loop", d.loop);
        list.push_back(std::move(d));
    }
}

// The first entry is played without its delay; the others are queued behind it in list order, each
// with its own delay and loop flag.
void SkeletonAnimList::Start() {
    if (list.empty()) return;
    engine::GameObject* go = gameObject();
    SkeletonPlayback::Play(go, 0, list.front().name, list.front().loop);
    for (size_t i = 1; i < list.size(); ++i) SkeletonPlayback::Queue(go, 0, list[i].name, list[i].loop, list[i].delay);
}
