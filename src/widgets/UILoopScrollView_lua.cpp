// The recycling lists for the scripts: the base class carries what both lists share; the item
// callbacks take script functions (nil clears them).

#include "widgets/UILoopScrollView_lua.h"

#include <functional>

#include "engine/GameObject.h"
#include "lua/Class.h"
#include "widgets/UILoopScrollView.h"

// Classes are registered from base to derived, so the second type argument of each later one names
// a class registered above it. The chain is what lets a script use the base's members on either
// concrete list.
void BindLoopScrollViews(lua::State& state) {
    using B = UILoopScrollViewBase;
    using L = UILoopScrollView;
    // This class and UIScrollView get no members here; they are the links that tie the list
    // classes to engine.Object.
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIScrollView, engine::Component>(state, "UIScrollView");
    // RefillCells and ScrollToCell are registered once per argument count, because a member
    // pointer carries no default arguments and cannot pick an overload. With one argument
    // RefillCells takes a float offset; with two, the int start comes first.
    lua::Class<B, uikit::UIScrollView>(state, "UILoopScrollViewBase")
        .Property<&B::totalCount>("totalCount")
        .Property("sizeHelper", [](B& b) { return b.sizeHelper; },
                  [](B& b, std::function<engine::Vector2(int)> f) { b.sizeHelper = std::move(f); })
        .Property<&B::reverseDirection>("reverseDirection")
        .Property<&B::itemTypeStart>("itemTypeStart")
        .Property<&B::itemTypeEnd>("itemTypeEnd")
        .Property("viewBounds", [](B& b) {
            // The bounds are read once, so the four numbers belong together. The Rect takes the
            // minimum corner and the size, not the centre: min (-50, -100) with size (100, 200)
            // gives {-50, -100, 100, 200}. Any depth is dropped.
            const uikit::Bounds v = b.viewBounds();
            return engine::Rect{v.min.x, v.min.y, v.size().x, v.size().y};
        })
        .Method("RefillCells", [](B& b) { b.RefillCells(); })
        .Method("RefillCells", [](B& b, float offset) { b.RefillCells(offset); })
        .Method("RefillCells", [](B& b, int start, float offset) { b.RefillCells(start, offset); })
        .Method<&B::RefreshCells>("RefreshCells")
        .Method("ScrollToCell", [](B& b, int index) { b.ScrollToCell(index); })
        .Method("ScrollToCell", [](B& b, int index, float viewPivot) { b.ScrollToCell(index, viewPivot); })
        .Method("ScrollToCell", [](B& b, int index, float viewPivot, float itemPivot) { b.ScrollToCell(index, viewPivot, itemPivot); })
        .Method<&B::ScrollToViewWithSpeed>("ScrollToViewWithSpeed")
        .Method<&B::ScrollToCellWithSpeed>("ScrollToCellWithSpeed")
        .Method("RefreshItem", [](B& b, int index) { b.RefreshItem(index); })
        .Method("Insert", [](B& b, int start, int count) { b.Insert(start, count); })
        .Method("DeleteItem", [](B& b, int index) { b.DeleteItem(index); })
        .Method("GetShowItemStart", [](B& b) { return b.GetShowItemStart(); })
        .Method("GetLastShowItemEnd", [](B& b) { return b.GetLastShowItemEnd(); })
        .Method("UpdateScrollbars", [](B& b, bool recalculate) { b.UpdateScrollbars(recalculate); })
        .Method("DragFinished", [](B& b) { b.DragFinished(); });
    // Each getter returns a copy of the stored std::function, while each setter moves the new one
    // in and replaces the old. Items cross as plain GameObject pointers, so a callback passes no
    // ownership.
    lua::Class<L, B>(state, "UILoopScrollView")
        .Property("GetTemplateItem", [](L& l) { return l.GetTemplateItem; },
                  [](L& l, std::function<engine::GameObject*(int, bool)> f) { l.GetTemplateItem = std::move(f); })
        .Property("OnInstanceItem", [](L& l) { return l.OnInstanceItem; },
                  [](L& l, std::function<void(int, engine::GameObject*)> f) { l.OnInstanceItem = std::move(f); })
        .Property("OnReturnItem", [](L& l) { return l.OnReturnItem; },
                  [](L& l, std::function<void(engine::GameObject*)> f) { l.OnReturnItem = std::move(f); });
    // The two concrete lists add nothing of their own and take their whole script interface from
    // the classes above.
    lua::Class<UILoopVerticalScrollRectMulti, L>(state, "UILoopVerticalScrollRectMulti");
    lua::Class<UILoopHorizontalScrollRectMulti, L>(state, "UILoopHorizontalScrollRectMulti");
}
