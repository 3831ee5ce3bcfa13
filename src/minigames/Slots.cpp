/*
 * Runs slot-machine reels that scroll pooled symbol cells and stop on given results. A controller
 * holds the settings, the symbol templates and the pool, and its Awake must fill the template map
 * before a reel's InitData builds rowCount + 1 cells from a strip of names. Spin then lets Update
 * move the reel object. After each symbol pitch the object jumps back by one pitch and the cells
 * move down one slot, so the scrolling looks endless. StopSpin feeds the results in after a run of
 * strip symbols, the reel overshoots and springs back, and the controller counts stopped reels
 * until it can report the end of the spin. Cells and long pictures go back to the pool when they
 * leave, so references to them must not be kept longer.
 */
#include "minigames/Slots.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "minigames/SceneObjectPool.h"
#include "uikit/Widgets.h"

int SlotsData::themeId = 0;
float SlotsData::bet = 0.0f;
// Multiplies the frame time of every reel in SlotsReel::Update, so 2 halves the real duration of
// both the spin and the spring-back.
float SlotsData::speedLevel = 1.0f;
int SlotsData::slotsRoomModel = 0;

namespace Slots {

// Slope 1 out of the first key and into the second makes a straight line from 0 to 1. Used as a
// speed curve, it raises a reel from standstill to spinSpeed over spinLastTime.
engine::AnimationCurve LinearCurve() { return engine::AnimationCurve({{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}}); }

}  // namespace Slots

namespace {

using engine::GameObject;
using engine::Vector3;

// A curve field: a list of keys [time, value, inTangent, outTangent]; null for no curve.
void ReadCurve(const nlohmann::json& fields, const char* name, std::shared_ptr<engine::AnimationCurve>& out,
               engine::TemplateContext& context) {
    auto it = fields.find(name);
    // An absent field keeps the curve the component already has, which is different from an
    // explicit null.
    if (it == fields.end()) return;
    if (it->is_null()) {
        out.reset();
        return;
    }
    std::vector<std::vector<float>> keys;
    context.Read(fields, name, keys);
    std::vector<engine::Keyframe> frames;
    for (const auto& k : keys) {
        if (k.size() != 4) context.Fail(name, "a curve key needs 4 numbers: time, value, inTangent, outTangent");
        frames.push_back({k[0], k[1], k[2], k[3]});
    }
    // The curve's constructor can reject the keys. The error is passed on through the context so
    // that it names the field.
    try {
        out = std::make_shared<engine::AnimationCurve>(std::move(frames));
    } catch (const std::invalid_argument& e) {
        context.Fail(name, e.what());
    }
}

// A deep copy, so changing a clone's curve leaves the source's curve alone. A null curve stays
// null.
std::shared_ptr<engine::AnimationCurve> CopyCurve(const std::shared_ptr<engine::AnimationCurve>& c) {
    return c ? std::make_shared<engine::AnimationCurve>(*c) : nullptr;
}

template <class T>
std::weak_ptr<T> Remapped(const std::weak_ptr<T>& ref, const engine::InstanceMap& map) {
    // Locking keeps the target alive while it is mapped. An empty or expired reference is returned
    // as it is.
    auto p = ref.lock();
    if (!p) return ref;
    return Slots::WeakOf(map.Map(p.get()));
}

std::shared_ptr<SlotsCell> CellOf(GameObject* go) { return go ? go->GetComponent<SlotsCell>() : nullptr; }

}  // namespace

// ---- SlotsCell ----

SlotsCell::SlotsCell(const SlotsCell& other)
    : GameBehaviour(other),
      isResult(other.isResult),
      isShow(other.isShow),
      occupyRowCount(other.occupyRowCount),
      row(other.row),
      col(other.col),
      sprite(other.sprite),
      symbolName(other.symbolName),
      remainShowCnt(other.remainShowCnt),
      awayLongCenterCnt(other.awayLongCenterCnt),
      parentSymbolName(other.parentSymbolName) {}

void SlotsCell::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "occupyRowCount", occupyRowCount);
    context.Read(fields, "awayLongCenterCnt", awayLongCenterCnt);
    context.Read(fields, "parentSymbolName", parentSymbolName);
    context.Read(fields, "symbolName", symbolName);
    context.Read(fields, "isShow", isShow);
    if (auto it = fields.find("sprite"); it != fields.end()) sprite = context.ResolveComponent<uikit::UISprite>(*it);
}

void SlotsCell::RemapReferences(const engine::InstanceMap& map) { sprite = map.Map(sprite); }

void SlotsCell::set_slotReel(SlotsReel* reel) {
    SlotsReel* previous = slotReel();
    // The new reel is stored before OnReelChanged runs, so the hook can compare it with the
    // previous one it is given. Setting the same reel again does not call the hook.
    slotReel_ = Slots::WeakOf(reel);
    if (previous != reel) OnReelChanged(previous);
}

void SlotsCell::SetSymbolDepth(int val) {
    if (engine::Object::IsAlive(sprite)) sprite->set_depth(val);
}

// Numbers the visible cells row by row from the top, while row counts from 1 at the bottom. With 3
// rows and 5 columns, column 2 gives 2 in row 3 and 2 + 5 * 2 = 12 in row 1. The spare cell in row
// 4 gives a negative number, here -3. Without a controller the result is just col.
int SlotsCell::GetLogicPos() const {
    const SlotsReel* reel = slotReel();
    const SlotsController* c = reel ? reel->controller() : nullptr;
    const int colCount = c ? c->colCount : 0;
    const int rowCount = c ? c->rowCount : 0;
    return col + colCount * (rowCount - row);
}

// ---- SlotsController ----

SlotsController::SlotsController()
    : speedCurve(std::make_shared<engine::AnimationCurve>(Slots::LinearCurve())),
      dampingSpeedCurve(std::make_shared<engine::AnimationCurve>(Slots::LinearCurve())) {}

// Copies settings and references. The references still point at the source's objects until
// RemapReferences runs, and the two lookup maps are left out because Awake rebuilds them.
SlotsController::SlotsController(const SlotsController& other)
    : GameBehaviour(other),
      slotReels(other.slotReels),
      slotsCellList(other.slotsCellList),
      rowCount(other.rowCount),
      colCount(other.colCount),
      spinSpeed(other.spinSpeed),
      speedCurve(CopyCurve(other.speedCurve)),
      spinLastTime(other.spinLastTime),
      symbolWidth(other.symbolWidth),
      symbolHeight(other.symbolHeight),
      marginSize(other.marginSize),
      symbolSizePlusMargin(other.symbolSizePlusMargin),
      dampingHeight(other.dampingHeight),
      dampingLastTime(other.dampingLastTime),
      dampingSpeedCurve(CopyCurve(other.dampingSpeedCurve)),
      dampingOffset(other.dampingOffset),
      spinType(other.spinType),
      slotsDirection(other.slotsDirection),
      usingSymbols(other.usingSymbols),
      instanceSymbolCount(other.instanceSymbolCount),
      usingReplaceSymbols(other.usingReplaceSymbols),
      longSymbolConfigs(other.longSymbolConfigs),
      bet(other.bet),
      pool_(other.pool_) {}

void SlotsController::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "rowCount", rowCount);
    context.Read(fields, "colCount", colCount);
    context.Read(fields, "spinSpeed", spinSpeed);
    ReadCurve(fields, "speedCurve", speedCurve, context);
    context.Read(fields, "spinLastTime", spinLastTime);
    context.Read(fields, "symbolWidth", symbolWidth);
    context.Read(fields, "symbolHeight", symbolHeight);
    context.Read(fields, "marginSize", marginSize);
    context.Read(fields, "symbolSizePlusMargin", symbolSizePlusMargin);
    context.Read(fields, "dampingHeight", dampingHeight);
    context.Read(fields, "dampingLastTime", dampingLastTime);
    ReadCurve(fields, "dampingSpeedCurve", dampingSpeedCurve, context);
    context.Read(fields, "dampingOffset", dampingOffset);
    // Read through an int that starts at the current value, so an absent field changes nothing and
    // a bad number is caught before the cast.
    int type = static_cast<int>(spinType);
    context.Read(fields, "spinType", type);
    if (type < 0 || type > 1) context.Fail("spinType", "expected 0 (Vertical) or 1 (Horizontal)");
    spinType = static_cast<SpinType>(type);
    int direction = static_cast<int>(slotsDirection);
    context.Read(fields, "slotsDirection", direction);
    // Only the range is checked, not whether the direction suits spinType. With a mismatched pair
    // CaCalculatePos leaves the position unchanged, so the reel object does not move.
    if (direction < 0 || direction > 3) context.Fail("slotsDirection", "expected 0 to 3");
    slotsDirection = static_cast<SlotsDirection>(direction);
    context.Read(fields, "instanceSymbolCount", instanceSymbolCount);
    context.Read(fields, "usingReplaceSymbols", usingReplaceSymbols);
    context.Read(fields, "bet", bet);
    if (auto it = fields.find("usingSymbols"); it != fields.end()) {
        if (!it->is_array()) context.Fail("usingSymbols", "expected a list of {symbolName, obj}");
        // A list in the fields replaces the earlier one instead of adding to it. Entries without a
        // string symbolName are still kept.
        usingSymbols.clear();
        for (const auto& e : *it) {
            if (!e.is_object()) context.FailAt(e, "expected {symbolName, obj}");
            SymbolNameObjDic d;
            if (auto n = e.find("symbolName"); n != e.end() && n->is_string()) d.symbolName = n->get<std::string>();
            if (auto o = e.find("obj"); o != e.end()) d.obj = context.ResolveAsset<GameObject>(*o);
            usingSymbols.push_back(std::move(d));
        }
    }
    if (auto it = fields.find("longSymbolConfigs"); it != fields.end()) {
        if (!it->is_array()) context.Fail("longSymbolConfigs", "expected a list of {name, preShowIdx}");
        longSymbolConfigs.clear();
        for (const auto& e : *it) {
            if (!e.is_object()) context.FailAt(e, "expected {name, preShowIdx}");
            LongSymbolConfig c;
            if (auto n = e.find("name"); n != e.end() && n->is_string()) c.name = n->get<std::string>();
            if (auto p = e.find("preShowIdx"); p != e.end() && p->is_number_integer()) c.preShowIdx = p->get<int>();
            longSymbolConfigs.push_back(std::move(c));
        }
    }
    if (auto it = fields.find("ObjectPool"); it != fields.end()) {
        set_ObjectPool(context.ResolveComponent<SceneObjectPool>(*it));
    }
}

void SlotsController::RemapReferences(const engine::InstanceMap& map) {
    pool_ = Remapped(pool_, map);
    for (auto& r : slotReels) r = Remapped(r, map);
    for (auto& c : slotsCellList) c = Remapped(c, map);
}

SceneObjectPool* SlotsController::ObjectPool() const { return Slots::Live(pool_); }
void SlotsController::set_ObjectPool(SceneObjectPool* pool) { pool_ = Slots::WeakOf(pool); }

void SlotsController::Awake() {
    SymbolPbjMap.clear();
    // A controller without a pool adds one to its own object, so the loop below can rely on having
    // one.
    if (ObjectPool() == nullptr) set_ObjectPool(gameObject()->AddComponent<SceneObjectPool>().get());
    SceneObjectPool* pool = ObjectPool();
    for (const auto& s : usingSymbols) {
        // The object is stocked before the duplicate check, so a repeated name still adds its
        // object to the pool. Only the name lookup keeps the first entry.
        pool->AddPoolItem(s.obj, instanceSymbolCount);
        if (SymbolPbjMap.count(s.symbolName) != 0) {
            engine::Debug::LogError("已经存在Key：" + s.symbolName);
            continue;
        }
        SymbolPbjMap.emplace(s.symbolName, s.obj);
    }
    longSymbolConfigDic.clear();
    // A repeated name takes the last preShowIdx here, unlike SymbolPbjMap, where the first entry
    // wins.
    for (const auto& c : longSymbolConfigs) longSymbolConfigDic[c.name] = c.preShowIdx;
}

void SlotsController::SetReel(const std::vector<SlotsReel*>& reels) {
    slotReels.clear();
    for (SlotsReel* r : reels) slotReels.push_back(Slots::WeakOf(r));
}

void SlotsController::StartReelSpin(SlotsReel* reel) {
    if (!engine::Object::IsAlive(reel)) return;
    reel->Spin();
    // Starting any reel clears the count for all of them. Start every reel before the first one
    // can stop: a stop counted earlier would be lost and the total would not reach colCount.
    stopCount = 0;
}

void SlotsController::StopReelSpin(SlotsReel* reel, const std::vector<std::string>& result) {
    if (engine::Object::IsAlive(reel)) reel->StopSpin(result);
}

// The count is cleared before the callback, which may start the next spin. An exception from the
// callback is logged so that it does not escape into the Update of the reel that stopped last.
void SlotsController::SpinEndFunc() {
    stopCount = 0;
    try {
        spinEndCallBack();
    } catch (const std::exception& e) {
        engine::Debug::LogException(e);
    }
}

// Returns null for an unknown name, and for every name until Awake has filled the map.
std::shared_ptr<GameObject> SlotsController::TemplateOf(const std::string& name) const {
    auto it = SymbolPbjMap.find(name);
    return it == SymbolPbjMap.end() ? nullptr : it->second;
}

// ---- SlotsReel ----

SlotsReel::SlotsReel(const SlotsReel& other)
    : GameBehaviour(other), symbolPos(other.symbolPos), col(other.col), row(other.row), controller_(other.controller_) {}

void SlotsReel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("controller"); it != fields.end()) set_controller(context.ResolveComponent<SlotsController>(*it));
    std::vector<std::vector<float>> pos;
    context.Read(fields, "symbolPos", pos);
    // An absent or empty list keeps the positions already held. Entry i is the local position of
    // slot i, with slot 0 at the bottom.
    if (!pos.empty()) {
        symbolPos.clear();
        for (const auto& p : pos) {
            if (p.size() != 3) context.Fail("symbolPos", "a position needs 3 numbers");
            symbolPos.push_back({p[0], p[1], p[2]});
        }
    }
    context.Read(fields, "col", col);
    context.Read(fields, "row", row);
}

void SlotsReel::RemapReferences(const engine::InstanceMap& map) { controller_ = Remapped(controller_, map); }

void SlotsReel::set_controller(SlotsController* controller) { controller_ = Slots::WeakOf(controller); }

// The rest position that the spring-back returns to. InitData reads it again, so moving the reel
// before that call is picked up.
void SlotsReel::Awake() { defaultPos = gameObject()->localPosition; }

// A failing listener is logged under the callback's name and the reel carries on, because an
// exception here would leave a shift or a build half done.
void SlotsReel::Raise(engine::Multicast<GameObject*>& callback, GameObject* go, const char* name) {
    try {
        callback(go);
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("SlotsReel.") + name + ": " + e.what());
    }
}

// Looks up the template, takes an instance from the pool and returns its SlotsCell, or logs and
// returns null. Callers must handle null, and a cell they receive has to go back through GiveBack.
std::shared_ptr<SlotsCell> SlotsReel::TakeCell(const std::string& name, const char* missing) {
    SlotsController* c = controller();
    auto prefab = c ? c->TemplateOf(name) : nullptr;
    SceneObjectPool* pool = c ? c->ObjectPool() : nullptr;
    if (!prefab || pool == nullptr) {
        engine::Debug::LogError(missing + name);
        return nullptr;
    }
    GameObject* go = pool->Spawn(prefab, gameObject());
    auto cell = CellOf(go);
    if (!cell) {
        engine::Debug::LogError("SlotsReel: the template of " + name + " carries no SlotsCell");
        // The instance has already left the pool, so it is handed back before the failure is
        // reported.
        pool->Unspawn(go);
        return nullptr;
    }
    go->localScale = Vector3::one();
    return cell;
}

// Accepts null cells and cells whose object is already destroyed, so callers can pass slots
// without checking. If the controller or its pool is gone, the object is destroyed instead.
void SlotsReel::GiveBack(const std::shared_ptr<SlotsCell>& cell) {
    if (!cell || !engine::Object::IsAlive(cell->gameObject())) return;
    SlotsController* c = controller();
    SceneObjectPool* pool = c ? c->ObjectPool() : nullptr;
    if (pool != nullptr) {
        pool->Unspawn(cell->gameObject());
    } else {
        engine::Destroy(cell->gameObject());
    }
}

void SlotsReel::Place(SlotsCell& cell, int index) {
    GameObject* go = cell.gameObject();
    go->localScale = Vector3::one();
    // An index outside symbolPos leaves the cell where it is.
    if (index >= 0 && index < static_cast<int>(symbolPos.size())) go->localPosition = symbolPos[static_cast<size_t>(index)];
}

void SlotsReel::InitData(const std::vector<std::string>& strip, int column) {
    SlotsController* c = controller();
    if (c == nullptr) {
        engine::Debug::LogError("SlotsReel.InitData: the reel has no controller");
        return;
    }
    const int rowCount = c->rowCount;
    // One name for each of the rowCount + 1 cells, plus one that is the next to enter.
    if (static_cast<int>(strip.size()) < rowCount + 2) {
        engine::Debug::LogError("SlotsReel.InitData: a strip of " + std::to_string(strip.size()) +
                                " names is shorter than rowCount + 2 (" + std::to_string(rowCount + 2) + ")");
        return;
    }
    if (static_cast<int>(symbolPos.size()) < rowCount + 1) {
        engine::Debug::LogError("SlotsReel.InitData: symbolPos holds " + std::to_string(symbolPos.size()) +
                                " positions, the reel needs rowCount + 1 (" + std::to_string(rowCount + 1) + ")");
        return;
    }
    defaultPos = gameObject()->localPosition;
    dampingTo = defaultPos;
    dampingTo.y += c->slotsDirection == SlotsDirection::UpToDown ? -c->dampingHeight : c->dampingHeight;
    // The reel works on its own copy, since StopSpin writes into it.
    showReel = strip;
    col = column;
    longPicCell.reset();
    // Later calls only swap the strip, the column and the rest position. The cells on show stay,
    // and the new strip appears as symbols enter during the next spin.
    if (isFirstInit) return;

    longPicCellList.clear();
    // The extra cell waits above the visible rows and slides into view during the first pitch of a
    // spin.
    slotsCells.assign(static_cast<size_t>(rowCount) + 1, nullptr);
    const int start = engine::Random::Range(static_cast<int>(strip.size()) - 1, rowCount);
    std::shared_ptr<SlotsCell> current;  // the long picture being grouped
    int linked = 0;
    std::vector<std::shared_ptr<SlotsCell>> taken;
    const float pitch = c->symbolSizePlusMargin;
    for (int j = 0; j <= rowCount; ++j) {
        // The strip is read backwards from start while the slots are filled upwards. With rowCount
        // 3 and start 7, slots 0 to 3 show entries 7, 6, 5 and 4, and showImgIdx becomes 3, the
        // next to enter.
        const std::string& name = strip[static_cast<size_t>(start - j)];
        if (!c->TemplateOf(name)) {
            engine::Debug::LogError("不存在该symbolName:" + name);
            // Everything taken so far goes back and isFirstInit stays false, so Spin refuses the
            // half-built reel and InitData can be tried again.
            for (auto& t : taken) GiveBack(t);
            slotsCells.clear();
            longPicCellList.clear();
            return;
        }
        auto cell = TakeCell(name, "不存在该symbolName:");
        if (!cell) {
            for (auto& t : taken) GiveBack(t);
            slotsCells.clear();
            longPicCellList.clear();
            return;
        }
        taken.push_back(cell);
        Place(*cell, j);
        cell->col = col;
        cell->set_slotReel(this);
        cell->row = j + 1;
        cell->symbolName = name;
        slotsCells[static_cast<size_t>(j)] = cell;
        // A picture is complete once as many parts are linked as it has rows. With occupyRowCount
        // 3, slots 0 to 2 share one picture and a part in slot 3 starts a new one.
        if (current && linked == current->occupyRowCount) {
            current.reset();
            linked = 0;
        }
        if (c->IsLongPart(name)) {
            if (linked == 0) {
                auto picture = TakeCell(cell->parentSymbolName, "不存在该symbolName:");
                if (picture) {
                    taken.push_back(picture);
                    PlaceLongPicture(picture, *cell, j, pitch);
                    current = picture;
                }
            }
            cell->set_longPicCell(current.get());
            ++linked;
        }
        // The spare cell above the window is left out of initCallBack, but instanceSymbolCallBack
        // gets it too.
        if (j < rowCount) Raise(initCallBack, cell->gameObject(), "initCallBack");
        Raise(instanceSymbolCallBack, cell->gameObject(), "instanceSymbolCallBack");
    }
    showImgIdx = start - rowCount - 1;
    isFirstInit = true;
}

// A long picture over its first part at `index`: centred over the rows the part stands away from
// the picture's centre, on this reel, kept in the reel's list of long pictures.
void SlotsReel::PlaceLongPicture(const std::shared_ptr<SlotsCell>& picture, const SlotsCell& part, int index, float pitch) {
    Vector3 p = index < static_cast<int>(symbolPos.size()) ? symbolPos[static_cast<size_t>(index)] : Vector3{};
    // awayLongCenterCnt counts half rows. For a picture three rows high whose bottom part has 2, a
    // pitch of 100 lifts the centre by 100, which is one row.
    p.y += pitch * static_cast<float>(part.awayLongCenterCnt) * 0.5f;
    picture->gameObject()->localPosition = p;
    picture->col = col;
    picture->set_slotReel(this);
    longPicCellList.push_back(picture);
}

// Swaps the cells on show for the given names from the bottom up, without a spin. It does not set
// isFirstInit, so a reel that was never built still cannot spin afterwards.
void SlotsReel::ResetBoard(const std::vector<std::string>& symbolReel) {
    SlotsController* c = controller();
    if (c == nullptr) {
        engine::Debug::LogError("SlotsReel.ResetBoard: the reel has no controller");
        return;
    }
    const int rowCount = c->rowCount;
    std::vector<std::shared_ptr<SlotsCell>> pictures = longPicCellList;
    // The current picture is added only when the list lacks it, because giving the same object
    // back twice would put it into the pool twice.
    if (longPicCell && std::find(pictures.begin(), pictures.end(), longPicCell) == pictures.end())
        pictures.push_back(longPicCell);
    for (auto& p : pictures) GiveBack(p);
    longPicCell.reset();
    longPicCellList.clear();
    if (static_cast<int>(slotsCells.size()) < rowCount + 1) slotsCells.resize(static_cast<size_t>(rowCount) + 1);

    std::shared_ptr<SlotsCell> current;
    int linked = 0;
    const float pitch = c->symbolSizePlusMargin;
    // Names beyond rowCount + 1 are ignored. With fewer names, the upper slots keep their present
    // cells.
    const int count = std::min(static_cast<int>(symbolReel.size()), rowCount + 1);
    for (int i = 0; i < count; ++i) {
        const std::string& name = symbolReel[static_cast<size_t>(i)];
        GiveBack(slotsCells[static_cast<size_t>(i)]);
        slotsCells[static_cast<size_t>(i)].reset();
        auto cell = TakeCell(name, "不存在key：");
        // An unknown name leaves its slot empty, which SymbolShiftDown tolerates.
        if (!cell) continue;
        Place(*cell, i);
        cell->set_slotReel(this);
        cell->row = i + 1;
        cell->col = col;
        cell->symbolName = name;
        slotsCells[static_cast<size_t>(i)] = cell;
        if (current && linked == current->occupyRowCount) {
            current.reset();
            linked = 0;
        }
        if (c->IsLongPart(name)) {
            if (linked == 0) {
                auto picture = TakeCell(cell->parentSymbolName, "不存在key：");
                if (picture) {
                    PlaceLongPicture(picture, *cell, i, pitch);
                    current = picture;
                }
                cell->set_longPicCell(current.get());
            } else {
                cell->set_longPicCell(nullptr);
            }
            ++linked;
        }
        Raise(instanceSymbolCallBack, cell->gameObject(), "instanceSymbolCallBack");
        Raise(resetBoardCallBack, cell->gameObject(), "resetBoardCallBack");
    }
}

// ---- motion ----

void SlotsReel::Spin() {
    SlotsController* c = controller();
    if (c == nullptr || !isFirstInit || static_cast<int>(slotsCells.size()) != c->rowCount + 1) {
        engine::Debug::LogError("SlotsReel.Spin: the reel is not built (InitData first)");
        return;
    }
    // The reel's spinLastTime and dampingLastTime are elapsed times, while the controller's fields
    // of the same names are the full durations.
    spinLastTime = 0.0f;
    dampingLastTime = 0.0f;
    inDamping = false;
    readyStopCount = 0;
    // -2 means that no result has been released yet. Update raises it step by step up to rowCount
    // once the strip symbols before the results have passed.
    stopOffset = -2;
    inSpin = true;
    inStop = false;
    moveOffset = 0.0f;
    // Undoes the strip entry that the previous StopSpin overwrote, so the borrowed result name
    // does not stay in the strip.
    if (editLastIdx != -1) {
        if (editLastIdx >= 0 && editLastIdx < static_cast<int>(showReel.size()))
            showReel[static_cast<size_t>(editLastIdx)] = editShowReelSymbolName;
        editLastIdx = -1;
    }
}

void SlotsReel::StopSpin(const std::vector<std::string>& resultColumn) {
    // A second call during the same stop is ignored, so the first set of results stands.
    if (inStop) return;
    SlotsController* c = controller();
    if (c == nullptr) return;
    results = resultColumn;
    if (static_cast<int>(results.size()) < c->rowCount) {
        engine::Debug::LogError("SlotsReel.StopSpin: " + std::to_string(results.size()) + " results for " +
                                std::to_string(c->rowCount) + " rows; the missing rows show strip symbols");
    }
    inStop = true;
    // The number of strip symbols that still enter before the results. With 3 rows there are 5 of
    // these, then the 3 results and one strip symbol for the spare slot, 9 pitches in all.
    // results[0] enters first and so ends in the bottom row.
    readyStopCount = 2 * c->rowCount - 1;
    if (c->longSymbolConfigDic.empty() || showReel.empty()) return;
    const int length = static_cast<int>(showReel.size());
    const std::string first = results.empty() ? std::string() : results[0];
    const auto firstPart = c->longSymbolConfigDic.find(first);
    for (int j = 0; j < readyStopCount; ++j) {
        // Visits the strip entries about to enter, in their order of entry. The second modulo is
        // needed because % keeps the sign: with 10 names and showImgIdx 1, the steps 0 to 4 give
        // 1, 0, 9, 8 and 7.
        const int idx = ((showImgIdx - j) % length + length) % length;
        std::string& entry = showReel[static_cast<size_t>(idx)];
        // Long parts ahead of the results are swapped for random single symbols. These swaps stay
        // in showReel; only the entry saved below is restored by Spin.
        if (c->IsLongPart(entry) && !c->usingReplaceSymbols.empty()) {
            const int pick = engine::Random::Range(0, static_cast<int>(c->usingReplaceSymbols.size()));
            entry = c->usingReplaceSymbols[static_cast<size_t>(pick)];
        }
        // When the bottom result has a configured lead, its name is also put into the strip that
        // many steps ahead. With 3 rows, a lead of 4 is the last symbol before results[0].
        if (firstPart != c->longSymbolConfigDic.end() && j == firstPart->second) {
            editLastIdx = idx;
            editShowReelSymbolName = entry;
            entry = first;
        }
    }
}

float SlotsReel::GetSpeed() const {
    const SlotsController* c = controller();
    if (c == nullptr) return 0.0f;
    if (!c->speedCurve) return c->spinSpeed;
    // A duration of zero or less counts as finished, so the curve is read at 1 instead of dividing
    // by zero.
    const float t = c->spinLastTime > 0.0f ? spinLastTime / c->spinLastTime : 1.0f;
    return c->speedCurve->Evaluate(t) * c->spinSpeed;
}

Vector3 SlotsReel::CaCalculatePos(Vector3 oldPos, float fDelta, bool isReset) const {
    const SlotsController* c = controller();
    if (c == nullptr) return oldPos;
    // isReset turns the step against the spin direction, which is how Update jumps back by one
    // pitch.
    const float d = isReset ? -fDelta : fDelta;
    if (c->spinType == SpinType::Vertical && c->slotsDirection == SlotsDirection::UpToDown) {
        oldPos.y -= d;
    } else if (c->spinType == SpinType::Vertical && c->slotsDirection == SlotsDirection::DownToUp) {
        oldPos.y += d;
    } else if (c->spinType == SpinType::Horizontal && c->slotsDirection == SlotsDirection::RightToLeft) {
        oldPos.x -= d;
    } else if (c->spinType == SpinType::Horizontal && c->slotsDirection == SlotsDirection::LeftToRight) {
        oldPos.x += d;
    }
    return oldPos;
}

namespace {

// The axis a reel moves along: 1 y, 0 x, -1 none (a type and direction that do not go together).
int AxisOf(const SlotsController& c) {
    if (c.spinType == SpinType::Vertical &&
        (c.slotsDirection == SlotsDirection::UpToDown || c.slotsDirection == SlotsDirection::DownToUp))
        return 1;
    if (c.spinType == SpinType::Horizontal &&
        (c.slotsDirection == SlotsDirection::RightToLeft || c.slotsDirection == SlotsDirection::LeftToRight))
        return 0;
    return -1;
}

}  // namespace

void SlotsReel::UpdateInDamping(Vector3 vPos) {
    const SlotsController* c = controller();
    if (c == nullptr || inDamping) return;
    const int axis = AxisOf(*c);
    // A reel that does not move has nothing to overshoot: it springs back at once.
    const float overshoot = axis == 1 ? std::fabs(vPos.y - defaultPos.y)
                            : axis == 0 ? std::fabs(vPos.x - defaultPos.x)
                                        : c->dampingHeight;
    // The reel keeps gliding in the spin direction until it is dampingHeight away from rest, and
    // only then does the spring-back begin.
    if (overshoot < c->dampingHeight) return;
    inDamping = true;
    // The spring-back runs from dampingHeight past the rest position back to it, on the axis of
    // the spin and on its side.
    dampingTo = defaultPos;
    // Computed with the spin's own step function so the side is right. Spinning down with rest at
    // y = 0 and dampingHeight 30 gives a start of y = -30.
    const Vector3 ahead = CaCalculatePos(defaultPos, c->dampingHeight, false);
    if (axis == 1) dampingTo.y = ahead.y;
    if (axis == 0) dampingTo.x = ahead.x;
    Raise(startDampingCallBack, gameObject(), "startDampingCallBack");
}

Vector3 SlotsReel::Damping(Vector3 vPos, float dt) {
    const SlotsController* c = controller();
    dampingLastTime += dt;
    if (c != nullptr && dampingLastTime < c->dampingLastTime) return GetDampingPos();
    // Clearing both flags is the signal that Update checks later in the same frame to report the
    // stop.
    inSpin = false;
    inStop = false;
    const int axis = c ? AxisOf(*c) : -1;
    // Only the spin axis is snapped, which removes any remainder of the curve and leaves the other
    // axis as it was.
    if (axis == 1) vPos.y = defaultPos.y;
    if (axis == 0) vPos.x = defaultPos.x;
    return vPos;
}

Vector3 SlotsReel::GetDampingPos() const {
    const SlotsController* c = controller();
    float t = 1.0f;
    if (c != nullptr && c->dampingLastTime > 0.0f) {
        const float x = dampingLastTime / c->dampingLastTime;
        t = c->dampingSpeedCurve ? c->dampingSpeedCurve->Evaluate(x) : x;
    }
    // At t = 0 this is the overshoot point and at t = 1 the rest position. From y = -30 to 0, t =
    // 0.25 gives -22.5.
    return dampingTo * (1.0f - t) + defaultPos * t;
}

// Runs once per pitch, when the reel object jumps back. Lowering the pictures by the same pitch
// keeps them in line with the cells, which SymbolShiftDown moves down one slot.
void SlotsReel::MoveLongPictures() {
    const SlotsController* c = controller();
    if (c == nullptr) return;
    const float pitch = c->symbolSizePlusMargin;
    for (auto& p : longPicCellList) {
        if (p && engine::Object::IsAlive(p->gameObject())) p->gameObject()->localPosition.y -= pitch;
    }
    if (longPicCellList.empty() || symbolPos.empty()) return;
    // Pictures are appended as they enter, so the front one is the first to leave. At most one is
    // removed per pitch.
    auto& oldest = longPicCellList.front();
    const bool gone = !oldest || !engine::Object::IsAlive(oldest->gameObject());
    // True once the topmost row of the picture is below the bottom slot. With slot 0 at y = 0,
    // pitch 100 and 3 rows, the limit is -200: the rows are then centred at -300, -200 and -100.
    if (gone || oldest->gameObject()->localPosition.y <=
                    symbolPos[0].y - pitch * static_cast<float>(oldest->occupyRowCount + 1) / 2.0f) {
        // Copied first, because oldest refers to the list element that erase removes.
        auto leaving = oldest;
        longPicCellList.erase(longPicCellList.begin());
        if (leaving == longPicCell) {
            longPicCell.reset();
            SpinCount = 0;
        }
        GiveBack(leaving);
    }
}

// Drops the bottom cell, moves the others down one slot and fills the top slot with results[idx]
// or the strip entry at idx. Update calls it once per completed pitch, after the object has jumped
// back.
void SlotsReel::SymbolShiftDown(bool isSetResult, int idx) {
    SlotsController* c = controller();
    if (c == nullptr || static_cast<int>(slotsCells.size()) != c->rowCount + 1 || showReel.empty()) {
        engine::Debug::LogError("SlotsReel.SymbolShiftDown: the reel is not built (InitData first)");
        return;
    }
    const int rowCount = c->rowCount;
    // SpinCount counts the parts that entered after the first. For a picture of 3 rows it reaches
    // 2 with the last part, and the next call then lets the picture go so that a new one can
    // start.
    if (longPicCell && SpinCount == longPicCell->occupyRowCount - 1) {
        SpinCount = 0;
        longPicCell.reset();
    }
    if (auto& bottom = slotsCells[0]) {
        // Unlinked before it returns to the pool, so a later user of the cell does not find an old
        // picture on it.
        bottom->set_longPicCell(nullptr);
        GiveBack(bottom);
    }
    for (int k = 0; k < rowCount; ++k) {
        auto& moved = slotsCells[static_cast<size_t>(k)];
        // Moving leaves the source slot empty for the next round, and the top slot empty for the
        // entering cell.
        moved = std::move(slotsCells[static_cast<size_t>(k) + 1]);
        if (!moved) continue;
        moved->set_slotReel(this);
        moved->row = k + 1;
        Place(*moved, k);
    }
    // A row without a result falls back to a strip symbol, so a short result list cannot be read
    // past its end.
    const bool isResult = isSetResult && idx >= 0 && idx < rowCount && idx < static_cast<int>(results.size());
    const int length = static_cast<int>(showReel.size());
    const int stripIdx = ((idx % length) + length) % length;
    const std::string name = isResult ? results[static_cast<size_t>(idx)] : showReel[static_cast<size_t>(stripIdx)];
    if (longPicCell) ++SpinCount;
    auto entering = TakeCell(name, "不存在key：");
    if (entering) {
        entering->set_slotReel(this);
        entering->symbolName = name;
        if (entering->parentSymbolName.empty()) {
            Raise(instanceSymbolCallBack, entering->gameObject(), "instanceSymbolCallBack");
        } else if (!longPicCell) {
            auto prefab = c->TemplateOf(entering->parentSymbolName);
            auto prefabCell = prefab ? prefab->GetComponent<SlotsCell>() : nullptr;
            std::shared_ptr<SlotsCell> picture;
            if (prefabCell && prefabCell->occupyRowCount > 1) picture = TakeCell(entering->parentSymbolName, "不存在key：");
            if (picture) {
                longPicCell = picture;
                picture->col = col;
                Vector3 p = symbolPos[static_cast<size_t>(rowCount)];
                // The centre lies above the entering part by half of the remaining rows. With 3
                // rows and a pitch of 100 that is 100 above the top slot.
                p.y += c->symbolSizePlusMargin * static_cast<float>(picture->occupyRowCount - 1) * 0.5f;
                picture->gameObject()->localPosition = p;
                longPicCellList.push_back(picture);
                entering->set_longPicCell(picture.get());
                picture->set_slotReel(this);
                Raise(instanceSymbolCallBack, picture->gameObject(), "instanceSymbolCallBack");
            } else {
                Raise(instanceSymbolCallBack, entering->gameObject(), "instanceSymbolCallBack");
            }
        } else {
            entering->set_longPicCell(longPicCell.get());
            Raise(instanceSymbolCallBack, entering->gameObject(), "instanceSymbolCallBack");
        }
    }
    // Results do not use up strip entries, so the strip continues afterwards where it left off. It
    // is walked downwards and wraps from 0 to the last entry.
    if (!isResult) {
        showImgIdx -= 1;
        if (showImgIdx < 0) showImgIdx = length - 1;
    }
    slotsCells[static_cast<size_t>(rowCount)] = entering;
    if (!entering) return;
    // Set only after instanceSymbolCallBack has run, so a listener there must not rely on
    // isResult, col, row or the position. onSetSprite comes last and sees the finished cell.
    entering->isResult = isResult;
    entering->col = col;
    entering->set_slotReel(this);
    entering->row = rowCount + 1;
    Place(*entering, rowCount);
    if (isResult) Raise(onSetSprite, entering->gameObject(), "onSetSprite");
}

void SlotsReel::Update() {
    if (!inSpin) return;
    SlotsController* c = controller();
    if (c == nullptr) return;
    const float dt = engine::Time::deltaTime() * SlotsData::speedLevel;
    spinLastTime += dt;
    const float pitch = c->symbolSizePlusMargin;
    // Held below one pitch so that a slow frame completes at most one pitch and a single shift is
    // enough. With pitch 100, speed 2000 and a frame of 0.1, the 200 becomes 95.
    const float step = std::min(dt * GetSpeed(), 0.95f * pitch);
    Vector3 p = gameObject()->localPosition;
    const int rowCount = c->rowCount;
    // Moves the reel by one step and returns true when a pitch is complete, in which case the
    // caller must shift the cells in the same frame or the picture visibly jumps. With pitch 100,
    // an offset of 90 and a step of 20, p goes back by 100 and 10 is carried over.
    auto advance = [&]() {
        p = CaCalculatePos(p, step, false);
        moveOffset += step;
        if (pitch <= 0.0f || moveOffset < pitch) return false;
        p = CaCalculatePos(p, pitch, true);
        MoveLongPictures();
        moveOffset -= pitch;
        return true;
    };
    if (!inStop) {
        speed = GetSpeed();
        if (advance()) SymbolShiftDown(false, showImgIdx);
    } else if (stopOffset < rowCount) {
        if (advance()) {
            // Still in the lead-in of strip symbols. The pitch that brings readyStopCount to 0
            // also raises stopOffset to -1, so the next one brings in results[0].
            if (stopOffset == -2) {
                SymbolShiftDown(false, showImgIdx);
                if (readyStopCount > 0) --readyStopCount;
            } else {
                const int k = stopOffset + 1;
                if (k < rowCount) {
                    SymbolShiftDown(true, k);
                } else {
                    // One more strip symbol after the last result pushes the results down into the
                    // visible rows and fills the spare slot.
                    SymbolShiftDown(false, showImgIdx);
                }
            }
            if (readyStopCount == 0) ++stopOffset;
        }
    } else if (!inDamping) {
        p = CaCalculatePos(p, step, false);
        UpdateInDamping(p);
    } else {
        p = Damping(p, dt);
    }
    // Callbacks raised during the shift may have destroyed the object.
    if (engine::Object::IsAlive(gameObject())) gameObject()->localPosition = p;
    // True only in the frame where Damping finished, because a reel out of spin returns at the top
    // of Update. Each spin therefore reports its stop once.
    if (!inStop && !inSpin) {
        Raise(stopedCallBack, gameObject(), "stopedCallBack");
        // Fetched again because the callback may have destroyed the controller. The reel that
        // brings the count to colCount ends the spin for all of them.
        if (SlotsController* ctrl = controller()) {
            ++ctrl->stopCount;
            if (ctrl->stopCount == ctrl->colCount) ctrl->SpinEndFunc();
        }
    }
}

// ---- SlotsSpeed ----

SlotsSpeed::SlotsSpeed()
    : speedCurve(std::make_shared<engine::AnimationCurve>(Slots::LinearCurve())),
      dampingCurve(std::make_shared<engine::AnimationCurve>(Slots::LinearCurve())) {}

// Absent fields keep the straight curves from the constructor, and an explicit null removes a
// curve.
void SlotsSpeed::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadCurve(fields, "speedCurve", speedCurve, context);
    ReadCurve(fields, "dampingCurve", dampingCurve, context);
}
