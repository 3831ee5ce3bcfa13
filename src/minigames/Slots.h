#pragma once
// Slot-machine reels driven by the scripts: a controller with the machine's configuration and
// its symbol templates, one reel per column and a cell on every symbol.
//
// The scripts hand every reel a strip of symbol names (read from its end toward its start, the
// wrap going back to the end), spin it and stop it on a result column, bottom row first. A
// spinning reel moves its own object along the spin direction; each time it has travelled one
// pitch (symbolSizePlusMargin) it jumps back by a pitch while its cells move down one slot: the
// bottom cell goes back to the pool, a new one enters in the slot above the window. A stop lets
// 2 x rowCount - 1 strip symbols run in, then the results, then one more strip symbol; the reel
// overshoots its rest position by dampingHeight along the spin direction and springs back to it
// over dampingLastTime, then rests (stopedCallBack, and the controller's spinEndCallBack once
// colCount reels rest).
//
// Long symbols: a symbol taller than one row is one long-picture object over a run of part
// symbols on the strip. A part is a name in longSymbolConfigDic; its template's cell names the
// long picture's template (parentSymbolName) and its offset to the picture's centre in half rows
// (awayLongCenterCnt); the picture's own cell gives the rows it spans (occupyRowCount).
//
// Callbacks are multicast: the scripts assign a function (the binding), system handlers add
// themselves (the themed cell). A handler that throws is logged and the reel goes on.
//
// Faults a reel refuses, each with an error in the engine log: a strip shorter than rowCount + 2
// (the reel stays as it was); a name without a template during the first filling (the copies
// taken so far go back to the pool and the reel stays unbuilt); spinning a reel that is not
// built. A name without a template entering during a spin leaves its slot empty. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/Multicast.h"
#include "engine/Template.h"

class SceneObjectPool;
class SlotsController;
class SlotsReel;

namespace uikit {
class UISprite;
}

namespace Slots {
// The default of every curve of the reels: (0, 0) to (1, 1) with slope 1, the time itself
// between 0 and 1, 0 before and 1 after.
engine::AnimationCurve LinearCurve();
// The live component behind a weak reference, nullptr when gone or destroyed.
template <class T>
T* Live(const std::weak_ptr<T>& ref) {
    auto p = ref.lock();
    return p && !p->IsDestroyed() ? p.get() : nullptr;
}
template <class T>
std::weak_ptr<T> WeakOf(T* component) {
    if (component == nullptr) return {};
    return std::static_pointer_cast<T>(std::static_pointer_cast<engine::Component>(component->shared_from_this()));
}
}  // namespace Slots

enum class SpinType { Vertical = 0, Horizontal = 1 };
enum class SlotsDirection { UpToDown = 0, DownToUp = 1, LeftToRight = 2, RightToLeft = 3 };

struct SymbolNameObjDic {
    std::string symbolName;
    std::shared_ptr<engine::GameObject> obj;  // the symbol's template
};

struct LongSymbolConfig {
    std::string name;
    int preShowIdx = 0;
};

// Shared with the scripts.
class SlotsData {
public:
    SlotsData() = delete;
    static int themeId;
    static float bet;         // the current stake
    static float speedLevel;  // multiplies the frame time of every reel; 1 from the start
    static int slotsRoomModel;
};

// A cell on every symbol template.
class SlotsCell : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    SlotsCell() = default;
    SlotsCell(const SlotsCell& other);
    std::string TypeName() const override { return "SlotsCell"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"occupyRowCount": 3, "awayLongCenterCnt": 2, "parentSymbolName": "LongA",
    //  "sprite": {"$ref": "Icon", "component": "UISprite"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    bool isResult = false;
    bool isShow = false;
    int occupyRowCount = 1;
    int row = 0;  // cell index + 1: 1 the bottom visible row, rowCount + 1 the slot above the window
    int col = 0;
    uikit::UISprite* sprite = nullptr;
    std::string symbolName;
    int remainShowCnt = 0;
    int awayLongCenterCnt = 0;
    std::string parentSymbolName;

    // The reel showing the cell (nullptr when none or gone). Placing a cell on a reel goes
    // through set_slotReel, which tells the cell (OnReelChanged).
    SlotsReel* slotReel() const { return Slots::Live(slotReel_); }
    void set_slotReel(SlotsReel* reel);
    // The long picture this part belongs to.
    SlotsCell* longPicCell() const { return Slots::Live(longPicCell_); }
    void set_longPicCell(SlotsCell* cell) { longPicCell_ = Slots::WeakOf(cell); }

    void ResetInfo() { isResult = false; }
    void SetSymbolDepth(int val);
    // col + colCount x (rowCount - row): the index in the machine's grid counted row by row from
    // the top-left visible cell (0). Without a reel or controller the counts are 0.
    int GetLogicPos() const;

protected:
    virtual void OnReelChanged(SlotsReel* previous) { static_cast<void>(previous); }

private:
    std::weak_ptr<SlotsReel> slotReel_;
    std::weak_ptr<SlotsCell> longPicCell_;
};

class SlotsController : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    SlotsController();
    SlotsController(const SlotsController& other);
    std::string TypeName() const override { return "SlotsController"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Every configuration field by name; "usingSymbols": [{"symbolName": "A", "obj": {"$asset":
    // "Slots/A", "type": "GameObject"}}], "longSymbolConfigs": [{"name": "L1", "preShowIdx": 4}],
    // curves as key lists [[time, value, inTangent, outTangent], ...], "ObjectPool": a reference.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    std::vector<std::weak_ptr<SlotsReel>> slotReels;
    std::vector<std::weak_ptr<SlotsCell>> slotsCellList;
    int rowCount = 0;
    int colCount = 0;
    int stopCount = 0;
    engine::Multicast<> spinEndCallBack;
    float spinSpeed = 3000.0f;
    // nullptr: no curve (the reels spin at spinSpeed).
    std::shared_ptr<engine::AnimationCurve> speedCurve;
    float spinLastTime = 1.5f;
    float symbolWidth = 0.0f;
    float symbolHeight = 0.0f;
    float marginSize = 0.0f;
    float symbolSizePlusMargin = 0.0f;
    float dampingHeight = 0.0f;
    float dampingLastTime = 0.5f;
    std::shared_ptr<engine::AnimationCurve> dampingSpeedCurve;
    float dampingOffset = 10.0f;
    SpinType spinType = SpinType::Vertical;
    SlotsDirection slotsDirection = SlotsDirection::UpToDown;
    std::vector<SymbolNameObjDic> usingSymbols;
    int instanceSymbolCount = 0;
    std::vector<std::string> usingReplaceSymbols;
    // The pool of symbol objects (one is added to the controller's object on creation when none
    // is set).
    SceneObjectPool* ObjectPool() const;
    void set_ObjectPool(SceneObjectPool* pool);
    std::map<std::string, std::shared_ptr<engine::GameObject>> SymbolPbjMap;
    std::vector<LongSymbolConfig> longSymbolConfigs;
    std::map<std::string, int> longSymbolConfigDic;
    float bet = 0.0f;

    void SetReel(const std::vector<SlotsReel*>& reels);
    void StartReelSpin(SlotsReel* reel);
    void StopReelSpin(SlotsReel* reel, const std::vector<std::string>& result);
    void SpinEndFunc();

    // The template of a symbol name (nullptr when none).
    std::shared_ptr<engine::GameObject> TemplateOf(const std::string& name) const;
    bool IsLongPart(const std::string& name) const { return longSymbolConfigDic.count(name) != 0; }

protected:
    // Builds the pool items, the symbol map and the long-symbol table.
    void Awake() override;

private:
    std::weak_ptr<SceneObjectPool> pool_;
};

class SlotsReel : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    SlotsReel() = default;
    SlotsReel(const SlotsReel& other);
    std::string TypeName() const override { return "SlotsReel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"controller": {"$ref": "..", "component": "SlotsController"}, "symbolPos": [[x, y, z], ...],
    //  "col": 0, "row": 0}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SlotsController* controller() const { return Slots::Live(controller_); }
    void set_controller(SlotsController* controller);

    float speed = 0.0f;
    std::vector<engine::Vector3> symbolPos;  // index 0 at the bottom; rowCount + 1 entries
    std::vector<std::shared_ptr<SlotsCell>> slotsCells;
    bool inSpin = false;
    bool inStop = false;
    bool inDamping = false;
    int stopOffset = 0;
    bool isFirstInit = false;
    float moveOffset = 0.0f;
    float spinLastTime = 0.0f;
    float dampingLastTime = 0.0f;
    std::vector<std::string> showReel;
    int showImgIdx = 0;
    std::vector<std::string> results;
    int col = 0;
    int row = 0;
    engine::Vector3 dampingTo{};
    engine::Multicast<engine::GameObject*> onSetSprite;
    engine::Multicast<engine::GameObject*> stopedCallBack;
    engine::Multicast<engine::GameObject*> initCallBack;
    engine::Multicast<engine::GameObject*> instanceSymbolCallBack;
    engine::Multicast<engine::GameObject*> startDampingCallBack;
    engine::Multicast<engine::GameObject*> resetBoardCallBack;
    std::shared_ptr<SlotsCell> longPicCell;
    std::vector<std::shared_ptr<SlotsCell>> longPicCellList;
    int SpinCount = 0;
    std::string editShowReelSymbolName;
    int editLastIdx = -1;
    int readyStopCount = 0;
    engine::Vector3 defaultPos{};

    // ---- set-up ----
    void InitData(const std::vector<std::string>& strip, int column);
    void ResetBoard(const std::vector<std::string>& symbolReel);
    void SetShowReel(const std::vector<std::string>& strip) { showReel = strip; }

    // ---- motion ----
    void Spin();
    void StopSpin(const std::vector<std::string>& resultColumn);
    void SymbolShiftDown(bool isSetResult, int idx);
    float GetSpeed() const;
    engine::Vector3 CaCalculatePos(engine::Vector3 oldPos, float fDelta, bool isReset) const;
    void UpdateInDamping(engine::Vector3 vPos);
    engine::Vector3 Damping(engine::Vector3 vPos, float dt);
    engine::Vector3 GetDampingPos() const;
    bool Completed() const { return !inStop && !inSpin; }

protected:
    void Awake() override;

private:
    void Update() override;
    // A copy of the name's template below the reel, or nullptr (logged with `missing`).
    std::shared_ptr<SlotsCell> TakeCell(const std::string& name, const char* missing);
    void GiveBack(const std::shared_ptr<SlotsCell>& cell);
    void Place(SlotsCell& cell, int index);
    void PlaceLongPicture(const std::shared_ptr<SlotsCell>& picture, const SlotsCell& part, int index, float pitch);
    void MoveLongPictures();
    void Raise(engine::Multicast<engine::GameObject*>& callback, engine::GameObject* go, const char* name);

    std::weak_ptr<SlotsController> controller_;
};

// Kept for the scripts: two curves and their evaluation (the reels use the controller's).
class SlotsSpeed : public engine::GameBehaviour {
public:
    SlotsSpeed();
    std::string TypeName() const override { return "SlotsSpeed"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::shared_ptr<engine::AnimationCurve> speedCurve;
    std::shared_ptr<engine::AnimationCurve> dampingCurve;
    float GetSpeedCurveFactor(float val) const { return speedCurve ? speedCurve->Evaluate(val) : 0.0f; }
    float GetDampingCurveFactor(float val) const { return dampingCurve ? dampingCurve->Evaluate(val) : 0.0f; }
};

// Registers the slot component types with the component factory and the reels' events with the
// widget event relay ("SlotSpinEnd", "SlotReelInit", ...).
void RegisterSlotsComponents();
