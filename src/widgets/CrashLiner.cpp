/*
 * Every edit of the point list that takes effect ends in ReRenderLiner, which hands the renderer
 * found by Start the whole list again. Until Start has run, or once that renderer is destroyed,
 * the list still changes and drawing is skipped.
 */
#include "widgets/CrashLiner.h"

#include <cmath>

#include "engine/GameObject.h"
#include "engine/Rendering.h"

// The raw pointer line_ is only returned while the weak reference proves its object alive and not
// destroyed.
engine::LineRenderer* CrashLiner::lineRenderer() const {
    auto alive = lineRef_.lock();
    return alive && !alive->IsDestroyed() ? line_ : nullptr;
}

void CrashLiner::Start() {
    if (auto line = gameObject()->GetComponent<engine::LineRenderer>()) {
        line_ = line.get();
        lineRef_ = line;
    }
}

void CrashLiner::AddListPoint(float x, float y) {
    if (!resultList.empty() && resultList.back().x == x && resultList.back().y == y) return;
    resultList.push_back({x, y, kZ});
    ReRenderLiner();
}

// From (0, 0) to (-4, 2) the steps are 0.2 and 0.1, so the last point is (4, 2).
void CrashLiner::GenerateListPoint(engine::Vector3 s, engine::Vector3 e) {
    if (e.x == s.x) return;
    resultList.clear();
    const float stepX = std::fabs(e.x - s.x) / kGeneratedPoints;
    const float stepY = std::fabs(e.y - s.y) / kGeneratedPoints;
    float x = s.x;
    float y = s.y;
    for (int k = 1; k <= kGeneratedPoints; ++k) {
        x += stepX;
        y += stepY;
        resultList.push_back({x, y, kZ});
    }
    ReRenderLiner();
}

void CrashLiner::ClearLinerData() {
    resultList.clear();
    ReRenderLiner();
}

void CrashLiner::ReRenderLiner() {
    engine::LineRenderer* line = lineRenderer();
    if (line == nullptr) return;
    line->startWidth = kLineWidth;
    line->endWidth = kLineWidth;
    line->set_positionCount(static_cast<int>(resultList.size()));
    if (resultList.size() >= 2) line->SetPositions(resultList);
}
