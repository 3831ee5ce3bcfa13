/*
 * Keeps the bodies in a binary tree of boxes so that an overlap query visits only the branches it
 * touches. Nodes sit in one array and link to each other by index; a body's leaf index is stored
 * in the body itself, in broadLeaf_, with -1 for a body outside the tree. A body that moves costs
 * nothing until its tight box leaves its enlarged leaf box, when the leaf is taken out and put
 * back with a new one. EndStep regroups the leaves into a balanced tree from time to time. The
 * tree holds plain pointers, so a body must be removed before it is destroyed.
 */
#include "BroadPhase.h"

#include <algorithm>

namespace physics {

Aabb BroadPhase::Fatten(const Aabb& tight, Vector3 motion) {
    // A margin of an eighth of the largest side, at least 1/16 unit, and twice the motion ahead.
    const Vector3 size = tight.Max - tight.Min;
    Fixed margin = MaxOf(MaxOf(size.X, size.Y), size.Z) / 8;
    margin = MaxOf(margin, Fixed::Ratio(1, 16));
    const Vector3 m{margin, margin, margin};
    const Vector3 ahead = motion * 2;
    const Vector3 zero{};
    // Min and Max against zero stretch only the side the body moves toward. A unit cube with
    // motion (0.5, 0, 0) gets a margin of 1/8, so its box grows by 1/8 at the low X end and by 1
    // 1/8 at the high one.
    return {tight.Min - m + Vector3::Min(ahead, zero), tight.Max + m + Vector3::Max(ahead, zero)};
}

int BroadPhase::Allocate() {
    if (!free_.empty()) {
        const int n = free_.back();
        free_.pop_back();
        // A reused slot still holds its old links, and IsLeaf() reads left, so the slot is reset
        // in full.
        nodes_[static_cast<std::size_t>(n)] = Node{};
        return n;
    }
    nodes_.emplace_back();
    return static_cast<int>(nodes_.size() - 1);
}

void BroadPhase::Free(int node) {
    // EndStep tells leaves from other slots by a non-null entity, so a freed leaf must lose its
    // pointer here.
    nodes_[static_cast<std::size_t>(node)].entity = nullptr;
    free_.push_back(node);
}

// Recomputes boxes from an inner node up to the root. Each box is rebuilt from both children, so
// it can shrink as well as grow. The start must not be a leaf, which has no child indices to read.
void BroadPhase::Refit(int node) {
    while (node >= 0) {
        Node& n = nodes_[static_cast<std::size_t>(node)];
        n.box = Aabb::Union(nodes_[static_cast<std::size_t>(n.left)].box, nodes_[static_cast<std::size_t>(n.right)].box);
        node = n.parent;
    }
}

// Hangs a leaf, whose box must already be set, beside the leaf reached by stepping at each level
// into the child whose perimeter grows least; ties go left. A new inner node takes the place of
// the leaf found and holds both.
void BroadPhase::InsertLeaf(int leaf) {
    if (root_ < 0) {
        root_ = leaf;
        nodes_[static_cast<std::size_t>(leaf)].parent = -1;
        return;
    }
    const Aabb box = nodes_[static_cast<std::size_t>(leaf)].box;
    int at = root_;
    while (!nodes_[static_cast<std::size_t>(at)].IsLeaf()) {
        const Node& n = nodes_[static_cast<std::size_t>(at)];
        const Aabb& l = nodes_[static_cast<std::size_t>(n.left)].box;
        const Aabb& r = nodes_[static_cast<std::size_t>(n.right)].box;
        const Fixed growL = Aabb::Union(l, box).Perimeter() - l.Perimeter();
        const Fixed growR = Aabb::Union(r, box).Perimeter() - r.Perimeter();
        at = growL <= growR ? n.left : n.right;
    }
    // Allocate may grow nodes_ and move its elements, so references to nodes are taken only after
    // this call.
    const int parent = Allocate();
    const int oldParent = nodes_[static_cast<std::size_t>(at)].parent;
    Node& p = nodes_[static_cast<std::size_t>(parent)];
    p.parent = oldParent;
    p.left = at;
    p.right = leaf;
    nodes_[static_cast<std::size_t>(at)].parent = parent;
    nodes_[static_cast<std::size_t>(leaf)].parent = parent;
    if (oldParent < 0) {
        root_ = parent;
    } else {
        Node& op = nodes_[static_cast<std::size_t>(oldParent)];
        (op.left == at ? op.left : op.right) = parent;
    }
    Refit(parent);
}

// Unlinks a leaf by letting its sibling take the parent's place, then frees the parent. The leaf's
// own slot stays allocated, so Update can reinsert it under the same index while Remove frees it
// separately.
void BroadPhase::RemoveLeaf(int leaf) {
    const int parent = nodes_[static_cast<std::size_t>(leaf)].parent;
    if (parent < 0) {
        root_ = -1;
        return;
    }
    const Node& p = nodes_[static_cast<std::size_t>(parent)];
    const int sibling = p.left == leaf ? p.right : p.left;
    const int grand = p.parent;
    nodes_[static_cast<std::size_t>(sibling)].parent = grand;
    if (grand < 0) {
        root_ = sibling;
    } else {
        Node& g = nodes_[static_cast<std::size_t>(grand)];
        (g.left == parent ? g.left : g.right) = sibling;
        Refit(grand);
    }
    Free(parent);
}

void BroadPhase::Insert(Entity& entity, const Aabb& tight, Vector3 motion) {
    if (entity.broadLeaf_ >= 0) return Update(entity, tight, motion);
    const int leaf = Allocate();
    nodes_[static_cast<std::size_t>(leaf)].box = Fatten(tight, motion);
    nodes_[static_cast<std::size_t>(leaf)].entity = &entity;
    entity.broadLeaf_ = leaf;
    ++leafCount_;
    InsertLeaf(leaf);
}

void BroadPhase::Remove(Entity& entity) {
    if (entity.broadLeaf_ < 0) return;
    RemoveLeaf(entity.broadLeaf_);
    Free(entity.broadLeaf_);
    entity.broadLeaf_ = -1;
    --leafCount_;
}

void BroadPhase::Update(Entity& entity, const Aabb& tight, Vector3 motion) {
    if (entity.broadLeaf_ < 0) return Insert(entity, tight, motion);
    const int leaf = entity.broadLeaf_;
    // While the enlarged box still holds the tight one the tree is untouched, and the new motion
    // is not considered.
    if (nodes_[static_cast<std::size_t>(leaf)].box.Contains(tight)) return;
    RemoveLeaf(leaf);
    nodes_[static_cast<std::size_t>(leaf)].box = Fatten(tight, motion);
    InsertLeaf(leaf);
}

// Appends to out without clearing it. Boxes tested are the enlarged ones, so bodies that are
// merely near are returned too, and so is the asking body if its own leaf overlaps. The shared
// stack_ rules out two queries running at the same time.
void BroadPhase::Query(const Aabb& box, std::vector<Entity*>& out) const {
    if (root_ < 0 || !nodes_[static_cast<std::size_t>(root_)].box.Overlaps(box)) return;
    // Only nodes whose box overlaps go on the stack: each child is tested before it is pushed.
    stack_.clear();
    stack_.push_back(root_);
    while (!stack_.empty()) {
        const Node& n = nodes_[static_cast<std::size_t>(stack_.back())];
        stack_.pop_back();
        if (n.IsLeaf()) {
            out.push_back(n.entity);
            continue;
        }
        if (nodes_[static_cast<std::size_t>(n.left)].box.Overlaps(box)) stack_.push_back(n.left);
        if (nodes_[static_cast<std::size_t>(n.right)].box.Overlaps(box)) stack_.push_back(n.right);
    }
}

// Builds a subtree over leaves[begin, end), which must not be empty, and returns its top node.
// Splitting at the median of the longest axis keeps the halves within one leaf of each other: 5
// leaves split into 2 and 3.
int BroadPhase::BuildRange(std::vector<int>& leaves, std::size_t begin, std::size_t end) {
    if (end - begin == 1) return leaves[begin];
    Aabb bounds = nodes_[static_cast<std::size_t>(leaves[begin])].box;
    for (std::size_t i = begin + 1; i < end; ++i) bounds = Aabb::Union(bounds, nodes_[static_cast<std::size_t>(leaves[i])].box);
    const Vector3 size = bounds.Max - bounds.Min;
    const int axis = size.X >= size.Y && size.X >= size.Z ? 0 : (size.Y >= size.Z ? 1 : 2);
    auto centre = [&](int leaf) {
        const Aabb& b = nodes_[static_cast<std::size_t>(leaf)].box;
        // Twice the centre, which sorts the same as the centre without a division.
        const Vector3 c = b.Min + b.Max;
        return axis == 0 ? c.X : (axis == 1 ? c.Y : c.Z);
    };
    const std::size_t mid = begin + (end - begin) / 2;
    // Ties broken by body id, so the shape is the same on every run.
    std::nth_element(leaves.begin() + static_cast<std::ptrdiff_t>(begin), leaves.begin() + static_cast<std::ptrdiff_t>(mid),
                     leaves.begin() + static_cast<std::ptrdiff_t>(end), [&](int a, int b) {
                         const Fixed ca = centre(a), cb = centre(b);
                         if (ca != cb) return ca < cb;
                         return nodes_[static_cast<std::size_t>(a)].entity->Id() < nodes_[static_cast<std::size_t>(b)].entity->Id();
                     });
    const int left = BuildRange(leaves, begin, mid);
    const int right = BuildRange(leaves, mid, end);
    const int parent = Allocate();
    Node& p = nodes_[static_cast<std::size_t>(parent)];
    p.left = left;
    p.right = right;
    p.box = Aabb::Union(nodes_[static_cast<std::size_t>(left)].box, nodes_[static_cast<std::size_t>(right)].box);
    nodes_[static_cast<std::size_t>(left)].parent = parent;
    nodes_[static_cast<std::size_t>(right)].parent = parent;
    return parent;
}

void BroadPhase::EndStep() {
    // The counter stands still while rebuilding is switched off, because the first test ends the
    // condition.
    if (forceNoRebuild || ++stepsSinceRebuild_ < kRebuildPeriod) return;
    stepsSinceRebuild_ = 0;
    // One or two leaves allow no better grouping, so only the counter restarts.
    if (leafCount_ < 3) return;
    // Keep the leaf nodes, drop every inner node.
    std::vector<int> leaves;
    free_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].entity != nullptr) {
            leaves.push_back(static_cast<int>(i));
        } else {
            free_.push_back(static_cast<int>(i));
        }
    }
    // Allocate takes from the back, so reversing hands out the lowest index first: free slots 1,
    // 4, 6 become 6, 4, 1 and slot 1 goes first.
    std::reverse(free_.begin(), free_.end());
    root_ = BuildRange(leaves, 0, leaves.size());
    nodes_[static_cast<std::size_t>(root_)].parent = -1;
    ++rebuilds;
}

}  // namespace physics
