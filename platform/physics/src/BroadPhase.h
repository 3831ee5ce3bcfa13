#pragma once
// The broad phase: a dynamic bounding-volume tree of fattened leaf boxes (a margin all round,
// and twice the step's motion ahead). A leaf is moved only when its body leaves its fattened box; the tree is rebuilt whole every kRebuildPeriod steps
// unless the no-rebuild switch is set. Queries return the leaves' entities; callers sort what
// they collect, so the tree's shape never changes a result.

#include <cstdint>
#include <vector>

#include "physics/Entity.h"

namespace physics {

struct Aabb {
    Vector3 Min, Max;
    bool Overlaps(const Aabb& o) const {
        // All six tests at once: a tree walk meets both answers about as often, so branches on
        // each would be mispredicted.
        return !((o.Min.X > Max.X) | (o.Max.X < Min.X) | (o.Min.Y > Max.Y) | (o.Max.Y < Min.Y) | (o.Min.Z > Max.Z) |
                 (o.Max.Z < Min.Z));
    }
    bool Contains(const Aabb& o) const {
        return Min.X <= o.Min.X && Min.Y <= o.Min.Y && Min.Z <= o.Min.Z && o.Max.X <= Max.X && o.Max.Y <= Max.Y && o.Max.Z <= Max.Z;
    }
    static Aabb Union(const Aabb& a, const Aabb& b) { return {Vector3::Min(a.Min, b.Min), Vector3::Max(a.Max, b.Max)}; }
    // Sum of the side lengths: the tree's cost measure (no products, so no overflow).
    Fixed Perimeter() const { return (Max.X - Min.X) + (Max.Y - Min.Y) + (Max.Z - Min.Z); }
};

class BroadPhase {
public:
    static constexpr int kRebuildPeriod = 64;

    void Insert(Entity& entity, const Aabb& tight, Vector3 motion = {});
    void Remove(Entity& entity);
    // Moves the entity's leaf when its tight box left the fattened one.
    void Update(Entity& entity, const Aabb& tight, Vector3 motion = {});
    // Entities whose leaf box overlaps `box`, in tree order.
    void Query(const Aabb& box, std::vector<Entity*>& out) const;
    // Called once per step: rebuilds when due and allowed.
    void EndStep();

    bool forceNoRebuild = false;
    int rebuilds = 0;

private:
    struct Node {
        Aabb box;
        int parent = -1, left = -1, right = -1;
        Entity* entity = nullptr;  // leaves only
        bool IsLeaf() const { return left < 0; }
    };
    int Allocate();
    void Free(int node);
    void InsertLeaf(int leaf);
    void RemoveLeaf(int leaf);
    void Refit(int node);
    int BuildRange(std::vector<int>& leaves, std::size_t begin, std::size_t end);
    static Aabb Fatten(const Aabb& tight, Vector3 motion);

    std::vector<Node> nodes_;
    std::vector<int> free_;
    std::size_t leafCount_ = 0;
    int root_ = -1;
    int stepsSinceRebuild_ = 0;
    mutable std::vector<int> stack_;
};

}  // namespace physics
