// CrashLiner for the scripts.

#include "lua/Class.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/CrashLiner.h"

// Scripts give both ends of GenerateListPoint as four numbers; z is passed as 0 because the
// generated points take kZ anyway. The count has a getter alone, so scripts alter the list through
// the methods.
void BindCrashLinerLua(lua::State& state) {
    lua::Class<CrashLiner, engine::Component>(state, "CrashLiner")
        .Method<&CrashLiner::AddListPoint>("AddListPoint")
        .Method("GenerateListPoint", [](CrashLiner& c, float sx, float sy, float ex, float ey) {
            c.GenerateListPoint({sx, sy, 0.0f}, {ex, ey, 0.0f});
        })
        .Method<&CrashLiner::ClearLinerData>("ClearLinerData")
        .Method<&CrashLiner::ReRenderLiner>("ReRenderLiner")
        .Property("count", [](CrashLiner& c) { return static_cast<int>(c.resultList.size()); });
}
