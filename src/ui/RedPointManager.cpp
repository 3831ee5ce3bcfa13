/*
 * Keeps a tree of counters: leaves are set from outside, a parent below the root becomes the sum
 * of its children, and ids link the nodes to UI dots. Refresh works out a node's value, and Change
 * stores it, runs the callback and marks the parent dirty. Update refreshes the marked nodes,
 * whose changes mark their own parents, so a new value travels upward over successive Update
 * calls. The tree can also hold path nodes that are not in mNodeDic_ and only connect their
 * children. Dots are referenced weakly, because they can end before their registration does.
 */
#include "ui/RedPointManager.h"

#include <fmt/format.h>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "ui/UIRedPoint.h"

namespace RedPointSystem {

namespace {

std::unique_ptr<RedPointManager>& Holder() {
    static std::unique_ptr<RedPointManager> instance;
    return instance;
}

// The format is not known at compile time, hence fmt::runtime; each text passed here uses {0} for
// the id.
void Warn(const char* format, int id) { engine::Debug::LogWarning(fmt::format(fmt::runtime(format), id)); }

UIRedPoint* DotOf(engine::GameObject* obj) {
    if (obj == nullptr || !engine::Object::IsAlive(obj)) return nullptr;
    return obj->GetComponent<UIRedPoint>().get();
}

}  // namespace

std::int64_t RedPointManager::dynamicID = RedPointManager::kFirstDynamicID;
char RedPointManager::SplitChar = '|';

// ---- RedPointTreeNode ----

int RedPointTreeNode::ChildrenCount() const {
    // Counts descendants at every depth, without the node itself: two children, one of which has a
    // child of its own, give (1 + 1) + (1 + 0) = 3.
    int n = 0;
    for (const auto& [id, child] : mChildNodeDic_) n += 1 + child->ChildrenCount();
    return n;
}

// Ids have to be unique only among the children of one node. A duplicate gives null and leaves the
// existing child alone; use GetOrAddChild where either outcome is fine.
std::shared_ptr<RedPointTreeNode> RedPointTreeNode::AddChild(int id, bool isDynamic) {
    if (mChildNodeDic_.count(id)) {
        Warn("子节点已存在，添加失败！该节点ID：{0}", id);
        return nullptr;
    }
    auto node = std::make_shared<RedPointTreeNode>(id, isDynamic, this);
    mChildNodeDic_.emplace(id, node);
    lostChildren_ = false;
    // HasInstance is asked first because Instance() would create a manager as a side effect, for
    // example during or after Release.
    if (RedPointManager::HasInstance() && RedPointManager::Instance().NodeNumChangeCallback) {
        RedPointManager::Instance().NodeNumChangeCallback();
    }
    return node;
}

std::shared_ptr<RedPointTreeNode> RedPointTreeNode::GetChild(int id) const {
    const auto found = mChildNodeDic_.find(id);
    return found == mChildNodeDic_.end() ? nullptr : found->second;
}

// isDynamic applies only to a newly made child; an existing one keeps its own flag.
std::shared_ptr<RedPointTreeNode> RedPointTreeNode::GetOrAddChild(int id, bool isDynamic) {
    if (auto child = GetChild(id)) return child;
    return AddChild(id, isDynamic);
}

void RedPointTreeNode::LostChildren() {
    // A recount normally leaves a leaf's value alone, so this flag tells Refresh that the old sum
    // is stale. Removing the 3 from children 2 and 3 gives 2 at the next Update; removing both
    // gives 0.
    if (mChildNodeDic_.empty()) lostChildren_ = true;
    if (!RedPointManager::HasInstance()) return;
    RedPointManager& manager = RedPointManager::Instance();
    manager.MarkDirtyNode(this);
    if (manager.NodeNumChangeCallback) manager.NodeNumChangeCallback();
}

void RedPointTreeNode::RemoveChild(int id) {
    const auto found = mChildNodeDic_.find(id);
    if (found == mChildNodeDic_.end()) return;
    // The map or the dirty list may still hold the child, so its plain parent pointer is cleared
    // before the child leaves the tree.
    found->second->parent_ = nullptr;
    mChildNodeDic_.erase(found);
    LostChildren();
}

void RedPointTreeNode::RemoveAllChild() {
    if (mChildNodeDic_.empty()) return;
    for (auto& [id, child] : mChildNodeDic_) child->parent_ = nullptr;
    mChildNodeDic_.clear();
    LostChildren();
}

void RedPointTreeNode::AddCallback(const void* owner, CountCallback callback) {
    // The first callback stays: a second is ignored, whoever adds it, until the first is removed.
    if (!callback || callback_) return;
    callbackOwner_ = owner;
    callback_ = std::move(callback);
}

void RedPointTreeNode::RemoveCallback(const void* owner) {
    if (callback_ && callbackOwner_ == owner) RemoveAllCallback();
}

void RedPointTreeNode::RemoveAllCallback() {
    callback_ = nullptr;
    callbackOwner_ = nullptr;
}

// A node with children ignores val and takes their sum: with children at 2 and 3, Refresh(9) gives
// 5. For a leaf, -1 is reserved as the recount request that Update sends, so it cannot be stored
// as a value.
void RedPointTreeNode::Refresh(int val) {
    if (!mChildNodeDic_.empty()) {
        int sum = 0;
        for (const auto& [id, child] : mChildNodeDic_) sum += child->count_;
        if (sum != count_) Change(sum);
        return;
    }
    if (val == -1) {
        // A recount of a leaf: only a node that has just lost its last child changes (to 0).
        if (lostChildren_) {
            lostChildren_ = false;
            if (count_ != 0) Change(0);
        }
        return;
    }
    // A real value cancels the pending drop to 0: if the last child goes and Refresh(4) follows
    // before Update, the count stays 4.
    lostChildren_ = false;
    // A dynamic leaf reports even an unchanged value, so its callback runs at each such refresh; a
    // static leaf reports only a difference.
    if (isDynamic_ || val != count_) Change(val);
}

void RedPointTreeNode::Change(int value) {
    count_ = value;
    auto self = shared_from_this();  // a callback may remove this node
    if (callback_) {
        // The callback may remove itself from the node, so a copy is run and the function object
        // stays alive until it returns.
        CountCallback callback = callback_;
        callback(value);
    }
    // Checked after the callback, which may have released the manager. It may also have detached
    // this node, and MarkDirtyNode accepts the null parent that results.
    if (!RedPointManager::HasInstance()) return;
    RedPointManager& manager = RedPointManager::Instance();
    manager.MarkDirtyNode(parent_);
    if (manager.NodeValueChangeCallback) manager.NodeValueChangeCallback(this, count_);
}

// ---- RedPointManager ----

RedPointManager& RedPointManager::Instance() {
    auto& holder = Holder();
    if (!holder) holder = std::make_unique<RedPointManager>();
    return *holder;
}

bool RedPointManager::HasInstance() { return Holder() != nullptr; }

RedPointManager::RedPointManager() : mRootNode_(std::make_shared<RedPointTreeNode>(RootNodeID, false, nullptr)) {}

void RedPointManager::Release() {
    auto& holder = Holder();
    if (holder) {
        // Both callbacks are cleared first because RemoveAllChild reports a node change, which
        // would otherwise reach listeners in the middle of the teardown.
        holder->NodeNumChangeCallback = nullptr;
        holder->NodeValueChangeCallback = nullptr;
        holder->mRootNode_->RemoveAllChild();
        holder->mNodeDic_.clear();
        holder->mUINodeDic_.clear();
        holder->mDirtyOrder_.clear();
        holder->mDirtyNodes_.clear();
        holder->mTempDirtyNodes_.clear();
        // Dots still alive forget their registration through HasInstance() at their end.
        std::unique_ptr<RedPointManager> dropped = std::move(holder);
    }
    dynamicID = kFirstDynamicID;
}

// dot is a plain pointer and is handed out only while life proves that the object still exists.
UIRedPoint* RedPointManager::DotRef::get() const {
    const auto alive = life.lock();
    return alive && engine::Object::IsAlive(alive.get()) ? dot : nullptr;
}

UIRedPoint* RedPointManager::LiveDot(int id) const {
    const auto found = mUINodeDic_.find(id);
    return found == mUINodeDic_.end() ? nullptr : found->second.get();
}

// An id whose dot is alive keeps its node and the call is refused with a warning. If that dot is
// gone, the old registration is removed and the id is registered afresh.
void RedPointManager::CreateTreeNode(int nodeID, UIRedPoint* dot) {
    if (mNodeDic_.count(nodeID)) {
        if (LiveDot(nodeID)) {
            Warn("创建节点失败：已存在该节点! 节点ID：{0}！", nodeID);
            return;
        }
        RemoveTreeNode(nodeID);
    }
    if (dot) mUINodeDic_[nodeID] = DotRef{dot->weak_from_this(), dot};
    // The walk starts at the root and creates the path nodes it lacks: parentIDList {10, 20} for
    // id 30 gives root, 10, 20, 30. Nodes made on the way are not entered in mNodeDic_, so 10 and
    // 20 can still be registered by their own dots.
    std::shared_ptr<RedPointTreeNode> node = mRootNode_;
    for (int id : dot ? dot->parentIDList : std::vector<int>{}) {
        if (id == RootNodeID) continue;
        const UIRedPoint* pathDot = LiveDot(id);
        node = node->GetOrAddChild(id, pathDot && pathDot->isDynamic);
    }
    // If children created this id earlier as a path node, the dot takes over that node together
    // with its children and count.
    auto leaf = node->GetOrAddChild(nodeID, dot && dot->isDynamic);
    mNodeDic_[nodeID] = leaf;
}

void RedPointManager::Unregister(int id) {
    mNodeDic_.erase(id);
    mUINodeDic_.erase(id);
}

void RedPointManager::RemoveTreeNode(int id) {
    const auto found = mNodeDic_.find(id);
    if (found == mNodeDic_.end()) {
        Warn("移除节点失败：不存在该节点! 节点ID：{0}！", id);
        return;
    }
    // This copy keeps the node alive after Unregister drops the map's reference, since its
    // children and parent are still needed below.
    auto node = found->second;
    node->RemoveAllCallback();
    Unregister(id);
    // A node with children stays as a path node, so its children keep their place and a dot
    // made again for this id finds them.
    if (!node->IsHaveChildren() && node->Parent()) node->Parent()->RemoveChild(id);
}

// The quiet form for callers that do not know whether the id is registered; without a node it
// still drops a leftover dot entry.
void RedPointManager::RemoveTreeNodeIfExist(int id) {
    if (mNodeDic_.count(id)) {
        RemoveTreeNode(id);
    } else {
        mUINodeDic_.erase(id);
    }
}

RedPointTreeNode* RedPointManager::GetTreeNode(int id) const {
    const auto found = mNodeDic_.find(id);
    if (found == mNodeDic_.end()) {
        Warn("获取节点失败! 节点ID：{0}！", id);
        return nullptr;
    }
    return found->second.get();
}

// Unlike LiveDot, this warns when nothing is found and erases an entry whose dot has ended.
UIRedPoint* RedPointManager::GetUIRedPointNode(int id) {
    const auto found = mUINodeDic_.find(id);
    if (found != mUINodeDic_.end()) {
        if (UIRedPoint* dot = found->second.get()) return dot;
        mUINodeDic_.erase(found);
    }
    Warn("获取UI节点失败! 节点ID：{0}！", id);
    return nullptr;
}

void RedPointManager::AddNodeCallback(int id, const void* owner, RedPointTreeNode::CountCallback callback) {
    if (!callback) return;
    if (RedPointTreeNode* node = GetTreeNode(id)) node->AddCallback(owner, std::move(callback));
}

void RedPointManager::RemoveNodeCallback(int id, const void* owner) {
    if (RedPointTreeNode* node = GetTreeNode(id)) node->RemoveCallback(owner);
}

void RedPointManager::RemoveNodeAllCallback(int id) {
    if (RedPointTreeNode* node = GetTreeNode(id)) node->RemoveAllCallback();
}

void RedPointManager::MarkDirtyNode(RedPointTreeNode* node) {
    if (node == nullptr || node->NodeId() == mRootNode_->NodeId()) return;
    // The set rejects duplicates, while the list keeps the order and shares ownership, so a node
    // removed from the tree is still valid when Update reaches it.
    if (mDirtyNodes_.insert(node).second) mDirtyOrder_.push_back(node->shared_from_this());
}

void RedPointManager::RemoveAllTreeNode() {
    mRootNode_->RemoveAllChild();
    mNodeDic_.clear();
    mUINodeDic_.clear();
}

void RedPointManager::Update() {
    if (mDirtyOrder_.empty()) return;
    mTempDirtyNodes_.clear();
    // Refresh can mark more nodes, so the batch is swapped out and the set cleared first; new
    // marks wait for the next Update. If a leaf under A under B goes from 0 to 3, the first Update
    // sets A to 3 and the second sets B.
    mTempDirtyNodes_.swap(mDirtyOrder_);
    mDirtyNodes_.clear();
    for (const auto& node : mTempDirtyNodes_) node->Refresh(-1);
    mTempDirtyNodes_.clear();
}

void RedPointManager::RefreshRedPoint(int nodeId, int val) {
    const auto found = mNodeDic_.find(nodeId);
    if (found == mNodeDic_.end()) {
        Warn("刷新红点失败：不存在该节点! 节点ID：{0}！", nodeId);
        return;
    }
    found->second->Refresh(val);
}

void RedPointManager::RefreshRedPoint_SimpleNum(int nodeId, int val, int simpleNum) {
    if (!mNodeDic_.count(nodeId)) {
        Warn("刷新红点失败：不存在该节点! 节点ID：{0}！", nodeId);
        return;
    }
    // simpleNum is written before the refresh so that a callback it triggers sees the new number.
    // Zero or less keeps the old one.
    if (UIRedPoint* dot = LiveDot(nodeId); dot && simpleNum > 0) dot->simpleNum = simpleNum;
    RefreshRedPoint(nodeId, val);
}

void RedPointManager::RefreshRedPointByObj(engine::GameObject* obj, int val) {
    UIRedPoint* dot = DotOf(obj);
    if (dot == nullptr) return;
    // The dot must be initialised before its id is looked up, since a dynamic dot gets its id at
    // initialisation.
    if (!dot->isInit) dot->InitUI();
    const auto found = mNodeDic_.find(dot->id);
    if (found == mNodeDic_.end()) {
        Warn("刷新节点失败：不存在该节点! 节点ID：{0}！", dot->id);
        return;
    }
    found->second->Refresh(val);
}

void RedPointManager::RefreshRedPointByObj_SimpleNum(engine::GameObject* obj, int val, int simpleNum) {
    UIRedPoint* dot = DotOf(obj);
    if (dot == nullptr) return;
    if (simpleNum > 0) dot->simpleNum = simpleNum;
    RefreshRedPointByObj(obj, val);
}

void RedPointManager::RemoveRedPointByObj(engine::GameObject* obj) {
    UIRedPoint* dot = DotOf(obj);
    if (dot == nullptr) return;
    // A dynamic dot hands out a new id at its next initialisation; a static one stays marked.
    if (mNodeDic_.count(dot->id) && dot->isDynamic) dot->isInit = false;
    RemoveTreeNode(dot->id);
}

int RedPointManager::GetRedPointIdByObj(engine::GameObject* obj) {
    UIRedPoint* dot = DotOf(obj);
    if (dot == nullptr) return NoneID;
    // A static dot's id can be read before initialisation, but a dynamic one has no valid id until
    // then.
    if (dot->isDynamic && !dot->isInit) {
        engine::Debug::LogWarning(fmt::format("获取红点ID失败：该节点为动态节点，且未初始化! 节点路径：{0}！",
                                              UIRedPoint::GetFullPath(obj)));
        return NoneID;
    }
    return dot->id;
}

void RedPointManager::SetRedPointParentByObj(engine::GameObject* parentObj, engine::GameObject* childObj) {
    if (parentObj == nullptr || childObj == nullptr || !engine::Object::IsAlive(parentObj) ||
        !engine::Object::IsAlive(childObj)) {
        engine::Debug::LogWarning("SetRedPointParentByObj failed: GameObject is null!");
        return;
    }
    UIRedPoint* parentDot = DotOf(parentObj);
    UIRedPoint* childDot = DotOf(childObj);
    if (parentDot == nullptr || childDot == nullptr) {
        engine::Debug::LogWarning("SetRedPointParentByObj failed: missing UIRedPoint!");
        return;
    }
    if (parentObj == childObj || parentDot == childDot) {
        engine::Debug::LogWarning("SetRedPointParentByObj failed: cannot set self as parent!");
        return;
    }
    // The child's path is built from the parent's id and list, so the parent has to be initialised
    // first.
    if (!parentDot->isInit) parentDot->InitUI();
    if (childDot->isInit) {
        if (mNodeDic_.count(childDot->id)) RemoveTreeNode(childDot->id);
        childDot->isInit = false;
    }
    // The child's path is the parent's path plus the parent itself: a parent 20 with list {10}
    // gives the child {10, 20}. The list is copied, so the parent's own stays as it was.
    std::vector<int> parents = parentDot->parentIDList;
    parents.push_back(parentDot->id);
    childDot->SetParentIDList(std::move(parents));
    childDot->InitUI();
}

}  // namespace RedPointSystem
