#pragma once
// A polyline on the engine line renderer of its object (found before the first frame): points
// added by the scripts (z -1), or 20 generated points rising to the right of a start. Every
// change re-renders: widths 0.2 at both ends, the point count, and the points once there are two.
// Without a line renderer only the list changes. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {
class LineRenderer;
}

class CrashLiner : public engine::GameBehaviour {
public:
    CrashLiner() = default;
    CrashLiner(const CrashLiner& other) : engine::GameBehaviour(other), resultList(other.resultList) {}
    std::string TypeName() const override { return "CrashLiner"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    static constexpr float kLineWidth = 0.2f;
    static constexpr float kZ = -1.0f;
    static constexpr int kGeneratedPoints = 20;

    std::vector<engine::Vector3> resultList;
    engine::LineRenderer* lineRenderer() const;

    // Appends (x, y, -1) unless the last point has the same x and y.
    void AddListPoint(float x, float y);
    // Replaces the list by 20 points from s, each step |e.x - s.x| / 20 and |e.y - s.y| / 20 (so
    // always to the right and up, whatever the direction of e; the start itself not included);
    // nothing when e.x equals s.x.
    void GenerateListPoint(engine::Vector3 s, engine::Vector3 e);
    void ClearLinerData();
    void ReRenderLiner();

protected:
    void Start() override;

private:
    engine::LineRenderer* line_ = nullptr;
    std::weak_ptr<engine::Object> lineRef_;
};
