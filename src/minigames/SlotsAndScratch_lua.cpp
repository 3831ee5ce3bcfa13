// The slot reels, their pool, theme and amount texts, and the brush scratch card for the
// scripts. Every public field reads and writes by its name; the reels' callbacks read as
// delegate objects (cb:Add(fn), cb:Remove(fn), cb:Clear(), cb.count); assigning a function
// replaces the list with that one handler, assigning nil empties it. A script handler that
// raises an error is logged with its traceback and the reel goes on.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/YarrowhallDelegates_lua.h"
#include "engine/AnimationClip.h"
#include "engine/Debug.h"
#include "engine/Rendering.h"
#include "engine/RenderTexture.h"
#include "lua/SharedMember.h"
#include "lua/Class.h"
#include "minigames/MiniGamesBindings.h"
#include "minigames/SceneObjectPool.h"
#include "minigames/Scratch.h"
#include "minigames/Slots.h"
#include "minigames/SlotsUtil.h"
#include "minigames/Theme2Slots.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;
using ObjectCallBack = engine::Multicast<GameObject*>;
using CallBack = engine::Multicast<>;

// Turns a pointer from a script into shared ownership. A null or destroyed object gives an empty
// pointer. A living one joins the ownership it already has through shared_from_this, because a
// second shared_ptr built from the raw pointer would delete the object twice.
std::shared_ptr<GameObject> Shared(GameObject* go) {
    if (!engine::Object::IsAlive(go)) return nullptr;
    return std::static_pointer_cast<GameObject>(go->shared_from_this());
}

// Makes the read half of a reel event property. The member pointer chosen at binding time is
// captured by value, so one template serves the different ObjectCallBack fields, and a read passes
// the owner along with the event itself.
template <class C>
auto CallBackGetter(ObjectCallBack C::*member) {
    return [member](C& c) { return lua::SharedMember(c, c.*member); };
}

// Makes the write half. An assignment works on the event inside the component, the same member
// that RegisterReelEvent in SlotsRegistration.cpp hands to the event relay, so clearing it is not
// limited to handlers that came from scripts.
template <class C>
auto CallBackSetter(ObjectCallBack C::*member) {
    return [member](C& c, lua::Function fn) {
        ObjectCallBack& e = c.*member;
        e.Clear();
        // The binding layer is told by address which event was emptied. This comes after Clear and
        // before Add, so the new handler goes in last.
        lua::detail::ForgetDelegate(&e);
        // The handler keeps its own copy of fn, as the parameter ends with this call. The test
        // keeps an empty function from being added and then called at the next event.
        if (fn.valid()) e.Add([fn](GameObject* go) { fn.Call(go); });
    };
}

// Pushes one entry for each weak pointer and filters nothing out, so positions match the native
// list: five reels give five entries, whatever Slots::Live returns for one that is gone.
template <class T>
std::vector<T*> LiveList(const std::vector<std::weak_ptr<T>>& list) {
    std::vector<T*> out;
    for (const auto& w : list) out.push_back(Slots::Live(w));
    return out;
}

// The reverse of LiveList, also entry for entry. The result holds weak pointers, so a list
// assigned by a script does not keep its reels or cells alive; something else has to own them.
template <class T>
std::vector<std::weak_ptr<T>> WeakList(const std::vector<T*>& list) {
    std::vector<std::weak_ptr<T>> out;
    for (T* p : list) out.push_back(Slots::WeakOf(p));
    return out;
}

// Lends out the pointers without sharing ownership. An empty entry becomes a null pointer and
// keeps its place. The pointers stay usable only while some shared_ptr still owns the objects.
template <class T>
std::vector<T*> RawList(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<T*> out;
    for (const auto& p : list) out.push_back(p.get());
    return out;
}

// Counterpart of RawList for assignment; the result owns its entries jointly with their other
// owners. It has as many entries as the input, which the longPicCell setter of SlotsReel relies on
// when it wraps one cell in a list and takes element 0.
template <class T>
std::vector<std::shared_ptr<T>> SharedList(const std::vector<T*>& list) {
    std::vector<std::shared_ptr<T>> out;
    for (T* p : list) {
        // A null or destroyed component becomes an empty pointer instead of being skipped, so the
        // cells after it keep their index. Both casts are static and check nothing at run time, so
        // T must be the object's real type or a base of it.
        out.push_back(engine::Object::IsAlive(p)
                          ? std::static_pointer_cast<T>(std::static_pointer_cast<engine::Component>(p->shared_from_this()))
                          : nullptr);
    }
    return out;
}

// Registers the engine and widget types that the slot and scratch properties give to scripts or
// take from them. The second type argument of lua::Class, where there is one, is the base class.
void BindEngineParts(lua::State& state) {
    lua::Class<engine::RenderTexture, engine::Texture>(state, "engine.RenderTexture")
        .Static("GetTemporary", [](int w, int h) { return engine::RenderTexture::GetTemporary(w, h); })
        .Static("ReleaseTemporary",
                [](engine::RenderTexture* t) {
                    // Ignores nil and a texture that is already destroyed. The native call takes a
                    // shared pointer, so the raw one is first turned back into the texture's
                    // existing ownership.
                    if (engine::Object::IsAlive(t))
                        engine::RenderTexture::ReleaseTemporary(
                            std::static_pointer_cast<engine::RenderTexture>(t->shared_from_this()));
                })
        .Method("IsCreated", [](engine::RenderTexture& t) { return t.IsCreated(); });
    // Bound without members of its own: a script can read a material from
    // ScratchTest.brushMaterial and assign it again, but this class adds nothing to look at inside
    // it. Camera below is the same, for ScratchTest.cam.
    lua::Class<engine::Material, engine::Object>(state, "engine.Material");
    lua::Class<engine::Camera, engine::Component>(state, "engine.Camera");
    lua::Class<engine::ParticleSystem, engine::Component>(state, "engine.ParticleSystem")
        .Property("isPlaying", [](engine::ParticleSystem& p) { return p.isPlaying(); });
    // mainTexture has a getter only, so a script can inspect the texture but not swap it through
    // this property.
    lua::Class<uikit::UITexture, uikit::UIWidget>(state, "UITexture")
        .Property("mainTexture", [](uikit::UITexture& t) { return t.mainTexture().get(); });
    lua::Class<uikit::UISprite, uikit::UIWidget>(state, "UISprite");
    lua::Class<uikit::UILabel, uikit::UIWidget>(state, "UILabel")
        .Property("text", [](uikit::UILabel& l) { return l.text(); }, [](uikit::UILabel& l, std::string t) { l.set_text(std::move(t)); });
    lua::Class<engine::AnimationCurve>(state, "engine.AnimationCurve")
        .Static("New",
                [](std::vector<std::vector<float>> keys) {
                    // Frames are collected before the curve exists, so a bad key in the middle
                    // leaves no half-built curve behind. The keys {{0, 0, 0, 1}, {1, 1, 1, 0}}
                    // give two frames, at times 0 and 1.
                    std::vector<engine::Keyframe> frames;
                    for (const auto& k : keys) {
                        // Exactly four numbers are required because the next line reads indexes 0
                        // to 3 unchecked; a shorter key would be read past its end.
                        if (k.size() != 4) throw std::invalid_argument("a curve key is {time, value, inTangent, outTangent}");
                        frames.push_back({k[0], k[1], k[2], k[3]});
                    }
                    return std::make_shared<engine::AnimationCurve>(std::move(frames));
                })
        .Method("Evaluate", [](engine::AnimationCurve& c, float t) { return c.Evaluate(t); });
}

// Templates arrive as raw pointers and go through Shared, so a nil or destroyed template reaches
// the pool as an empty pointer. Pools is returned by value and has no setter: a script that edits
// the list it read changes a copy.
void BindPool(lua::State& state) {
    using P = SceneObjectPool;
    // The native field prefab appears to scripts as template and can only be read, whereas size
    // can also be changed.
    lua::Class<P::PoolItem>(state, "SceneObjectPool.PoolItem")
        .Property("template", [](P::PoolItem& i) { return i.prefab.get(); })
        .Property<&P::PoolItem::size>("size");
    lua::Class<P, engine::Component>(state, "SceneObjectPool")
        .Property("Pools", [](P& p) { return p.Pools; })
        .Method("AddPoolItem", [](P& p, GameObject* t, int size) { p.AddPoolItem(Shared(t), size); })
        .Method("CreatePool", [](P& p, GameObject* t, int size) { p.CreatePool(Shared(t), size); })
        .Method<&P::CreateStartupPools>("CreateStartupPools")
        .Method("Spawn", [](P& p, GameObject* t, GameObject* parent, engine::Vector3 pos, engine::Quaternion rot) {
            // Spawn has six overloads under one name, registered from four arguments down to one,
            // and the argument types have to tell them apart. With two or three arguments, the
            // second is either a parent object or a position.
            return p.Spawn(Shared(t), parent, pos, rot);
        })
        .Method("Spawn", [](P& p, GameObject* t, GameObject* parent, engine::Vector3 pos) { return p.Spawn(Shared(t), parent, pos); })
        .Method("Spawn", [](P& p, GameObject* t, engine::Vector3 pos, engine::Quaternion rot) { return p.Spawn(Shared(t), pos, rot); })
        .Method("Spawn", [](P& p, GameObject* t, GameObject* parent) { return p.Spawn(Shared(t), parent); })
        .Method("Spawn", [](P& p, GameObject* t, engine::Vector3 pos) { return p.Spawn(Shared(t), pos); })
        .Method("Spawn", [](P& p, GameObject* t) { return p.Spawn(Shared(t)); })
        .Method("Unspawn", [](P& p, GameObject* o) { p.Unspawn(o); })
        .Method("Unspawn", [](P& p, GameObject* o, GameObject* t) { p.Unspawn(o, Shared(t)); });
}

// Binds the delegate types before the classes whose properties return them, and SlotsReel and
// SlotsCell before the Theme2 classes that name them as bases. Keep that order when adding a
// class.
void BindSlots(lua::State& state) {
    // Two delegate types are needed because the reel events pass a GameObject to their handlers,
    // while the controller's spinEndCallBack passes nothing.
    lua::BindDelegate<ObjectCallBack>(state, "Slots.ObjectCallBack");
    lua::BindDelegate<CallBack>(state, "Slots.CallBack");
    // Scripts see the enum values as plain numbers. They are written here as literals, so a change
    // to the native enum is not picked up and has to be repeated by hand; the same goes for
    // SlotsDirection below.
    lua::Class<SpinType>(state, "SpinType").Constant("Vertical", 0).Constant("Horizontal", 1);
    lua::Class<SlotsDirection>(state, "SlotsDirection")
        .Constant("UpToDown", 0)
        .Constant("DownToUp", 1)
        .Constant("LeftToRight", 2)
        .Constant("RightToLeft", 3);
    // New hands the script a fresh default entry to fill in. Writing obj goes through Shared, so
    // the entry then owns the object jointly, and nil or a destroyed object empties the field.
    lua::Class<SymbolNameObjDic>(state, "SymbolNameObjDic")
        .Static("New", [] { return SymbolNameObjDic{}; })
        .Property<&SymbolNameObjDic::symbolName>("symbolName")
        .Property("obj", [](SymbolNameObjDic& d) { return d.obj.get(); }, [](SymbolNameObjDic& d, GameObject* o) { d.obj = Shared(o); });
    lua::Class<LongSymbolConfig>(state, "LongSymbolConfig")
        .Static("New", [] { return LongSymbolConfig{}; })
        .Property<&LongSymbolConfig::name>("name")
        .Property<&LongSymbolConfig::preShowIdx>("preShowIdx");
    // These are class-wide fields, read and written without an instance, so a value set by one
    // script is what all other users of SlotsData see.
    lua::Class<SlotsData>(state, "SlotsData")
        .StaticField<&SlotsData::themeId>("themeId")
        .StaticField<&SlotsData::bet>("bet")
        .StaticField<&SlotsData::speedLevel>("speedLevel")
        .StaticField<&SlotsData::slotsRoomModel>("slotsRoomModel");

    using C = SlotsController;
    // The controller refers to its reels and cells weakly, so both lists are converted on each
    // read and write. Reading gives a new list: to change the reels, a script must assign a whole
    // list back or call SetReel, as editing the one it read has no effect here.
    lua::Class<C, engine::Component>(state, "SlotsController")
        .Property("slotReels", [](C& c) { return LiveList(c.slotReels); },
                  [](C& c, std::vector<SlotsReel*> r) { c.slotReels = WeakList(r); })
        .Property("slotsCellList", [](C& c) { return LiveList(c.slotsCellList); },
                  [](C& c, std::vector<SlotsCell*> l) { c.slotsCellList = WeakList(l); })
        .Property<&C::rowCount>("rowCount")
        .Property<&C::colCount>("colCount")
        .Property<&C::stopCount>("stopCount")
        .Property("spinEndCallBack", [](C& c) { return lua::SharedMember(c, c.spinEndCallBack); },
                  [](C& c, lua::Function fn) {
                      // Same steps as CallBackSetter, written out because that helper is typed for
                      // events with a GameObject argument and this one has none.
                      c.spinEndCallBack.Clear();
                      lua::detail::ForgetDelegate(&c.spinEndCallBack);
                      if (fn.valid()) c.spinEndCallBack.Add([fn] { fn.Call(); });
                  })
        .Property<&C::spinSpeed>("spinSpeed")
        .Property<&C::speedCurve>("speedCurve")
        .Property<&C::spinLastTime>("spinLastTime")
        .Property<&C::symbolWidth>("symbolWidth")
        .Property<&C::symbolHeight>("symbolHeight")
        .Property<&C::marginSize>("marginSize")
        .Property<&C::symbolSizePlusMargin>("symbolSizePlusMargin")
        .Property<&C::dampingHeight>("dampingHeight")
        .Property<&C::dampingLastTime>("dampingLastTime")
        .Property<&C::dampingSpeedCurve>("dampingSpeedCurve")
        .Property<&C::dampingOffset>("dampingOffset")
        .Property<&C::spinType>("spinType")
        .Property<&C::slotsDirection>("slotsDirection")
        .Property<&C::usingSymbols>("usingSymbols")
        .Property<&C::instanceSymbolCount>("instanceSymbolCount")
        .Property<&C::usingReplaceSymbols>("usingReplaceSymbols")
        .Property("ObjectPool", [](C& c) { return c.ObjectPool(); }, [](C& c, SceneObjectPool* p) { c.set_ObjectPool(p); })
        .Property("SymbolPbjMap",
                  [](C& c) {
                      // Builds a new map of raw pointers on each read, as scripts take objects and
                      // not shared pointers. There is no setter, so entries a script adds to the
                      // result do not reach the controller.
                      std::map<std::string, GameObject*> out;
                      for (const auto& [k, v] : c.SymbolPbjMap) out[k] = v.get();
                      return out;
                  })
        .Property<&C::longSymbolConfigs>("longSymbolConfigs")
        .Property<&C::longSymbolConfigDic>("longSymbolConfigDic")
        .Property<&C::bet>("bet")
        .Method("SetReel", [](C& c, std::vector<SlotsReel*> reels) { c.SetReel(reels); })
        .Method<&C::StartReelSpin>("StartReelSpin")
        .Method<&C::StopReelSpin>("StopReelSpin")
        .Method<&C::SpinEndFunc>("SpinEndFunc");

    using R = SlotsReel;
    // Exposes the reel's running state as well as its steps, so a script can both follow a spin
    // and interfere with it. Unlike the controller's lists, slotsCells and longPicCellList own
    // their cells jointly: a cell assigned here stays in memory until the list lets go of it.
    lua::Class<R, engine::Component>(state, "SlotsReel")
        .Property("controller", [](R& r) { return r.controller(); }, [](R& r, C* c) { r.set_controller(c); })
        .Property<&R::speed>("speed")
        .Property<&R::symbolPos>("symbolPos")
        .Property("slotsCells", [](R& r) { return RawList(r.slotsCells); },
                  [](R& r, std::vector<SlotsCell*> cells) { r.slotsCells = SharedList(cells); })
        .Property<&R::inSpin>("inSpin")
        .Property<&R::inStop>("inStop")
        .Property<&R::inDamping>("inDamping")
        .Property<&R::stopOffset>("stopOffset")
        .Property<&R::isFirstInit>("isFirstInit")
        .Property<&R::moveOffset>("moveOffset")
        .Property<&R::spinLastTime>("spinLastTime")
        .Property<&R::dampingLastTime>("dampingLastTime")
        .Property<&R::showReel>("showReel")
        .Property<&R::showImgIdx>("showImgIdx")
        .Property<&R::results>("results")
        .Property<&R::col>("col")
        .Property<&R::row>("row")
        .Property<&R::dampingTo>("dampingTo")
        .Property("onSetSprite", CallBackGetter(&R::onSetSprite), CallBackSetter(&R::onSetSprite))
        .Property("stopedCallBack", CallBackGetter(&R::stopedCallBack), CallBackSetter(&R::stopedCallBack))
        .Property("initCallBack", CallBackGetter(&R::initCallBack), CallBackSetter(&R::initCallBack))
        .Property("instanceSymbolCallBack", CallBackGetter(&R::instanceSymbolCallBack),
                  CallBackSetter(&R::instanceSymbolCallBack))
        .Property("startDampingCallBack", CallBackGetter(&R::startDampingCallBack), CallBackSetter(&R::startDampingCallBack))
        .Property("resetBoardCallBack", CallBackGetter(&R::resetBoardCallBack), CallBackSetter(&R::resetBoardCallBack))
        .Property("longPicCell", [](R& r) { return r.longPicCell.get(); },
                  [](R& r, SlotsCell* c) { r.longPicCell = SharedList(std::vector<SlotsCell*>{c})[0]; })
        .Property("longPicCellList", [](R& r) { return RawList(r.longPicCellList); },
                  [](R& r, std::vector<SlotsCell*> l) { r.longPicCellList = SharedList(l); })
        .Property<&R::SpinCount>("SpinCount")
        .Property<&R::editShowReelSymbolName>("editShowReelSymbolName")
        .Property<&R::editLastIdx>("editLastIdx")
        .Property<&R::readyStopCount>("readyStopCount")
        .Property<&R::defaultPos>("defaultPos")
        .Method<&R::InitData>("InitData")
        .Method<&R::ResetBoard>("ResetBoard")
        .Method<&R::SetShowReel>("SetShowReel")
        .Method<&R::Spin>("Spin")
        .Method<&R::StopSpin>("StopSpin")
        .Method<&R::SymbolShiftDown>("SymbolShiftDown")
        .Method<&R::GetSpeed>("GetSpeed")
        .Method<&R::CaCalculatePos>("CaCalculatePos")
        .Method<&R::UpdateInDamping>("UpdateInDamping")
        .Method<&R::Damping>("Damping")
        .Method<&R::GetDampingPos>("GetDampingPos")
        .Method<&R::Completed>("Completed");

    using Cell = SlotsCell;
    // sprite is a plain pointer that owns nothing. The getter checks that the sprite is still
    // alive and otherwise returns null, so a script does not receive a destroyed widget; the
    // setter stores what it is given.
    lua::Class<Cell, engine::Component>(state, "SlotsCell")
        .Property("slotReel", [](Cell& c) { return c.slotReel(); }, [](Cell& c, R* r) { c.set_slotReel(r); })
        .Property<&Cell::isResult>("isResult")
        .Property<&Cell::isShow>("isShow")
        .Property<&Cell::occupyRowCount>("occupyRowCount")
        .Property<&Cell::row>("row")
        .Property<&Cell::col>("col")
        .Property("sprite", [](Cell& c) { return engine::Object::IsAlive(c.sprite) ? c.sprite : nullptr; },
                  [](Cell& c, uikit::UISprite* s) { c.sprite = s; })
        .Property<&Cell::symbolName>("symbolName")
        .Property("longPicCell", [](Cell& c) { return c.longPicCell(); }, [](Cell& c, Cell* l) { c.set_longPicCell(l); })
        .Property<&Cell::remainShowCnt>("remainShowCnt")
        .Property<&Cell::awayLongCenterCnt>("awayLongCenterCnt")
        .Property<&Cell::parentSymbolName>("parentSymbolName")
        .Method<&Cell::ResetInfo>("ResetInfo")
        .Method<&Cell::SetSymbolDepth>("SetSymbolDepth")
        .Method<&Cell::GetLogicPos>("GetLogicPos");

    lua::Class<SlotsSpeed, engine::Component>(state, "SlotsSpeed")
        .Property<&SlotsSpeed::speedCurve>("speedCurve")
        .Property<&SlotsSpeed::dampingCurve>("dampingCurve")
        .Method<&SlotsSpeed::GetSpeedCurveFactor>("GetSpeedCurveFactor")
        .Method<&SlotsSpeed::GetDampingCurveFactor>("GetDampingCurveFactor");

    // Static functions, called without an instance. Only the two currency texts are open to
    // scripts; DefaultText, FormatDecimals and FormatN0 stay native and are reached through them.
    lua::Class<SlotsUtil>(state, "SlotsUtil")
        .Static<&SlotsUtil::GetCureency>("GetCureency")
        .Static<&SlotsUtil::GetStaticLengthCureency>("GetStaticLengthCureency");

    // Scripts see each type as a number from 1 to 9, and IntToEnum accepts precisely that range,
    // so a tenth constant also needs the check there widened.
    lua::Class<Theme2SlotsReelType>(state, "Theme2SlotsReelType")
        .Constant("Type5_3", 1)
        .Constant("Type4_3", 2)
        .Constant("Type5_2", 3)
        .Constant("Type3_3", 4)
        .Constant("Type4_2", 5)
        .Constant("Type3_2", 6)
        .Constant("Type2_3", 7)
        .Constant("Type2_2", 8)
        .Constant("Type1_1", 9)
        .Static("IntToEnum", [](int v) {
            // Stops a bad number at the conversion: 9 comes back as 9, while 0 or 10 throws with
            // the value in the message.
            if (v < 1 || v > 9) throw std::invalid_argument("Theme2SlotsReelType: no type " + std::to_string(v));
            return v;
        });
    // Adds two fields to what is bound for SlotsReel. Naming that class as the base is why the
    // reel's events and methods are not listed again.
    lua::Class<Theme2SlotsReel, SlotsReel>(state, "Theme2SlotsReel")
        .Property<&Theme2SlotsReel::reelType>("reelType")
        .Property<&Theme2SlotsReel::posVal>("posVal");
    // Mind the two similar names: slotReel comes from the SlotsCell binding and can be assigned,
    // while slotsReel here can only be read. bg and winValeLabel follow the same liveness check as
    // SlotsCell.sprite.
    lua::Class<Theme2SlotsCell, SlotsCell>(state, "Theme2SlotsCell")
        .Property<&Theme2SlotsCell::defaultWidth>("defaultWidth")
        .Property<&Theme2SlotsCell::defaultHeight>("defaultHeight")
        .Property("bg", [](Theme2SlotsCell& c) { return engine::Object::IsAlive(c.bg) ? c.bg : nullptr; },
                  [](Theme2SlotsCell& c, uikit::UITexture* t) { c.bg = t; })
        .Property("slotsReel", [](Theme2SlotsCell& c) { return c.slotsReel(); })
        .Property("winValeLabel", [](Theme2SlotsCell& c) { return engine::Object::IsAlive(c.winValeLabel) ? c.winValeLabel : nullptr; },
                  [](Theme2SlotsCell& c, uikit::UILabel* l) { c.winValeLabel = l; })
        .Method<&Theme2SlotsCell::InitData>("InitData");
}

void BindScratch(lua::State& state) {
    using Calc = Game::Logic::ScratchCard::ScratchCalculator;
    // Registered without members, only so that ScratchTest.calculator below has a type to pass to
    // and from scripts.
    lua::Class<Calc, engine::Component>(state, "Game.Logic.ScratchCard.ScratchCalculator");
    using S = ScratchTest;
    // Ownership differs by field. renderTexture and brushMaterial are shared pointers and keep
    // their objects in memory; tex2d, cam, scratchParticle and calculator are plain pointers, so
    // their getters test for life first and give null for a destroyed object.
    lua::Class<S, engine::Component>(state, "ScratchTest")
        .Property("renderTexture", [](S& s) { return s.renderTexture.get(); },
                  [](S& s, engine::RenderTexture* t) {
                      // Nil or a destroyed texture clears the field, releasing the share held in
                      // the previous one. The brushMaterial setter works the same way.
                      s.renderTexture = engine::Object::IsAlive(t)
                                            ? std::static_pointer_cast<engine::RenderTexture>(t->shared_from_this())
                                            : nullptr;
                  })
        .Property("brushMaterial", [](S& s) { return s.brushMaterial.get(); },
                  [](S& s, engine::Material* m) {
                      s.brushMaterial =
                          engine::Object::IsAlive(m) ? std::static_pointer_cast<engine::Material>(m->shared_from_this()) : nullptr;
                  })
        .Property("tex2d", [](S& s) { return engine::Object::IsAlive(s.tex2d) ? s.tex2d : nullptr; },
                  [](S& s, uikit::UITexture* t) { s.tex2d = t; })
        .Property("cam", [](S& s) { return engine::Object::IsAlive(s.cam) ? s.cam : nullptr; },
                  [](S& s, engine::Camera* c) { s.cam = c; })
        .Property<&S::Radius>("Radius")
        .Property("scratchParticle", [](S& s) { return engine::Object::IsAlive(s.scratchParticle) ? s.scratchParticle : nullptr; },
                  [](S& s, engine::ParticleSystem* p) { s.scratchParticle = p; })
        .Property<&S::testOffset>("testOffset")
        .Property<&S::cellGap>("cellGap")
        .Property<&S::preWarm>("preWarm")
        .Property<&S::useBeizier>("useBeizier")
        .Property("calculator", [](S& s) { return engine::Object::IsAlive(s.calculator) ? s.calculator : nullptr; },
                  [](S& s, Calc* c) { s.calculator = c; })
        .Property<&S::debug>("debug")
        .Property<&S::isCanChangePix>("isCanChangePix")
        .Property("Progress", [](S& s) { return s.Progress(); }, [](S& s, float v) { s.set_Progress(v); })
        .Method<&S::SetCom>("SetCom")
        .Method<&S::SetCanChange>("SetCanChange")
        .Method<&S::Init>("Init")
        .Method<&S::RefillCellList>("RefillCellList")
        .Method<&S::RestorePic>("RestorePic")
        .Method<&S::GetProgress>("GetProgress")
        .Method<&S::GetModifiRatio>("GetModifiRatio")
        .Method<&S::GetPlayAudio>("GetPlayAudio")
        .Method<&S::IfPlayParticle>("IfPlayParticle")
        .Method<&S::GetTouchPoint>("GetTouchPoint")
        .Static<&S::Beizier>("Beizier");
}

}  // namespace

// Registers all the bindings in one call per Lua state. The engine types go first because the slot
// and scratch properties pass them around.
void BindSlotsAndScratch(lua::State& state) {
    BindEngineParts(state);
    BindPool(state);
    BindSlots(state);
    BindScratch(state);
}
