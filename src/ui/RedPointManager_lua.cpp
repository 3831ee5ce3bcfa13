// The scripts' side of the red-dot tree: RedPointSystem.RedPointManager, RedPointTreeNode,
// UIRedPoint, UISimpleRedPoint and RedPointBinder.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "ui/RedPointManager.h"
#include "ui/UIRedPoint.h"

// Exposes the red-dot classes to Lua under the "RedPointSystem." names. Scripts look classes and
// members up by these strings, so renaming one breaks its callers even though the C++ still
// builds. Lambdas wrap fields, accessors and overloads; plain manager methods are bound by member
// pointer.
void BindRedPointLua(lua::State& state) {
    using namespace RedPointSystem;
    using M = RedPointManager;
    using N = RedPointTreeNode;
    // Scripts get nodes almost read-only: IsDynamic is the one setter, and it decides whether a
    // leaf reacts to being given its own count again. Counts are changed through the manager
    // instead, since writing one here would bypass Refresh and its parents' recount.
    lua::Class<N>(state, "RedPointSystem.RedPointTreeNode")
        .Property("NodeId", [](N& n) { return n.NodeId(); })
        .Property("Count", [](N& n) { return n.Count(); })
        .Property("ChildrenCount", [](N& n) { return n.ChildrenCount(); })
        .Property("IsHaveChildren", [](N& n) { return n.IsHaveChildren(); })
        .Property("Parent", [](N& n) { return n.Parent(); })
        .Property(
            "IsDynamic", [](N& n) { return n.IsDynamic(); }, [](N& n, bool v) { n.SetIsDynamic(v); });
    // Reading Instance creates the manager when there is none, so a script that only wants to know
    // whether one exists should read HasInstance. Both callbacks are single slots: assigning
    // replaces the previous function, and a second listener has to wrap the old one. SplitChar
    // crosses as a character code, so 44 stands for a comma.
    lua::Class<M>(state, "RedPointSystem.RedPointManager")
        .StaticProperty("Instance", [] { return &M::Instance(); })
        .StaticProperty("HasInstance", [] { return M::HasInstance(); })
        .StaticProperty("RootNodeID", [] { return M::RootNodeID; })
        .StaticProperty("NoneID", [] { return M::NoneID; })
        .StaticProperty(
            "dynamicID", [] { return M::dynamicID; }, [](std::int64_t v) { M::dynamicID = v; })
        .StaticProperty(
            "SplitChar", [] { return static_cast<int>(M::SplitChar); }, [](int c) { M::SplitChar = static_cast<char>(c); })
        .Property("RootNode", [](M& m) { return m.RootNode(); })
        .Property(
            "NodeNumChangeCallback", [](M& m) { return m.NodeNumChangeCallback; },
            [](M& m, std::function<void()> f) { m.NodeNumChangeCallback = std::move(f); })
        .Property(
            "NodeValueChangeCallback", [](M& m) { return m.NodeValueChangeCallback; },
            [](M& m, std::function<void(N*, int)> f) { m.NodeValueChangeCallback = std::move(f); })
        .Method<&M::RefreshRedPoint>("RefreshRedPoint")
        .Method<&M::RefreshRedPoint_SimpleNum>("RefreshRedPoint_SimpleNum")
        .Method<&M::RefreshRedPointByObj>("RefreshRedPointByObj")
        .Method<&M::RefreshRedPointByObj_SimpleNum>("RefreshRedPointByObj_SimpleNum")
        .Method<&M::RemoveRedPointByObj>("RemoveRedPointByObj")
        .Method<&M::GetRedPointIdByObj>("GetRedPointIdByObj")
        .Method<&M::SetRedPointParentByObj>("SetRedPointParentByObj")
        .Method<&M::Update>("Update");
    // No setters here: scripts can inspect a dot's identity and state but not alter them.
    lua::Class<UIRedPoint, engine::Component>(state, "RedPointSystem.UIRedPoint")
        .Property("id", [](UIRedPoint& d) { return d.id; })
        .Property("isDynamic", [](UIRedPoint& d) { return d.isDynamic; })
        .Property("isInit", [](UIRedPoint& d) { return d.isInit; })
        .Property("parentIDList", [](UIRedPoint& d) { return d.parentIDList; });
    // RefreshUI is registered twice, for a count and for an on/off flag; the parameter type of
    // each lambda selects the C++ overload.
    lua::Class<UISimpleRedPoint, engine::Component>(state, "RedPointSystem.UISimpleRedPoint")
        .Property(
            "SimpleNum", [](UISimpleRedPoint& d) { return d.SimpleNum(); }, [](UISimpleRedPoint& d, int n) { d.SetSimpleNum(n); })
        .Method("SetSimpleNum", [](UISimpleRedPoint& d, int n) { d.SetSimpleNum(n); })
        .Method("RefreshUI", [](UISimpleRedPoint& d, int val) { d.RefreshUI(val); })
        .Method("RefreshUI", [](UISimpleRedPoint& d, bool on) { d.RefreshUI(on); })
        .Method("RefreshNormalUI", [](UISimpleRedPoint& d, int val) { d.RefreshNormalUI(val); })
        .Method("RefreshNumberUI", [](UISimpleRedPoint& d, int val) { d.RefreshNumberUI(val); });
    lua::Class<RedPointBinder, engine::Component>(state, "RedPointSystem.RedPointBinder")
        .Method("InitRedPoint", [](RedPointBinder& b) { b.InitRedPoint(); })
        .Method("RemoveRedPoint", [](RedPointBinder& b) { b.RemoveRedPoint(); })
        .Property("StaticRedPointsDic",
                  [](RedPointBinder& b) {
                      // Built anew on every read and reduced to id and path, so editing the result
                      // leaves the binder unchanged.
                      std::map<int, std::string> paths;
                      for (const auto& [id, item] : b.StaticRedPointsDic()) paths[id] = item.path;
                      return paths;
                  })
        .Property("DynamicPointList", [](RedPointBinder& b) {
            // Dynamic entries have no fixed id to serve as key, so a path is identified by its
            // position, which follows the binder's own list.
            std::vector<std::string> paths;
            for (const auto& item : b.DynamicPointList()) paths.push_back(item.path);
            return paths;
        });
}
