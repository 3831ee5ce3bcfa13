#pragma once
// The recycling lists and the flow table for the scripts.

namespace lua {
class State;
}

// Binds UILoopScrollViewBase (its properties and operations), UILoopScrollView (the three item
// callbacks), UILoopVerticalScrollRectMulti and UILoopHorizontalScrollRectMulti.
void BindLoopScrollViews(lua::State& state);
// Binds UIFlowTable (maxLineWidth, lineWidthReference, wrapOversizedItem, Reposition).
void BindFlowTable(lua::State& state);
// Binds the members this app adds to the toolkit's widget, sprite, texture, label, table,
// wrap content, input, scroll view, drag forwarder and slider.
void BindToolkitAdditions(lua::State& state);
