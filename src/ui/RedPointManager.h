#pragma once
// The red-dot tree. Notification counters behind the red dots of the screens: nodes form one
// tree under a root (id 0); the scripts set the counts of leaves, and a parent's count is the
// sum of its children's, recounted lazily, one tree level per Update() the scripts call. Dots
// (UIRedPoint, ui/UIRedPoint.h) are bound to node ids and show the count of their node.
//
// Nodes are registered by id (the nodes a dot has been initialised for); the nodes on a dot's
// parent path are created as needed and become registered when their own dot is initialised.
// A node removed while it has children stays in the tree as an unregistered path node, so a
// dot initialised again for that id finds its children. A node that loses its last child
// recounts to 0 at the next Update().
//
// Every failure is a warning in the engine's log (see the messages in the .cpp); the operation
// then does nothing further. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine {
class GameObject;
class Object;
}  // namespace engine

namespace RedPointSystem {

class UIRedPoint;

enum class E_RedPointType : std::int32_t { Normal = 0, Number = 1 };

class RedPointTreeNode : public std::enable_shared_from_this<RedPointTreeNode> {
public:
    // A node's one count callback; `owner` identifies it for RemoveCallback.
    using CountCallback = std::function<void(int)>;

    RedPointTreeNode(int nodeId, bool isDynamic, RedPointTreeNode* parent)
        : parent_(parent), nodeId_(nodeId), isDynamic_(isDynamic) {}

    const std::map<int, std::shared_ptr<RedPointTreeNode>>& ChildNodes() const { return mChildNodeDic_; }
    // All descendants, counted recursively.
    int ChildrenCount() const;
    bool IsHaveChildren() const { return !mChildNodeDic_.empty(); }
    RedPointTreeNode* Parent() const { return parent_; }
    int NodeId() const { return nodeId_; }
    int Count() const { return count_; }
    bool IsDynamic() const { return isDynamic_; }
    void SetIsDynamic(bool value) { isDynamic_ = value; }

    // A new child (count 0); nothing (and a warning) when the id is already a child.
    std::shared_ptr<RedPointTreeNode> AddChild(int id, bool isDynamic);
    std::shared_ptr<RedPointTreeNode> GetChild(int id) const;
    std::shared_ptr<RedPointTreeNode> GetOrAddChild(int id, bool isDynamic);
    void RemoveChild(int id);
    void RemoveAllChild();

    // Keeps the first callback; later ones are ignored while one is set.
    void AddCallback(const void* owner, CountCallback callback);
    // Removes the callback when `owner` set it.
    void RemoveCallback(const void* owner);
    void RemoveAllCallback();
    bool HasCallback() const { return static_cast<bool>(callback_); }

    // A node with children takes the sum of their counts (val ignored); a leaf takes val (-1:
    // a recount, which leaves a leaf as it is unless it has just lost its last child, when it
    // becomes 0). A dynamic leaf changes even to its own count.
    void Refresh(int val);

private:
    void Change(int value);
    void LostChildren();

    std::map<int, std::shared_ptr<RedPointTreeNode>> mChildNodeDic_;
    RedPointTreeNode* parent_;
    int nodeId_;
    int count_ = 0;
    bool isDynamic_;
    bool lostChildren_ = false;
    const void* callbackOwner_ = nullptr;
    CountCallback callback_;
};

class RedPointManager {
public:
    static constexpr int RootNodeID = 0;
    static constexpr int NoneID = -1;
    static constexpr std::int64_t kFirstDynamicID = 10000;

    // The id the next dynamic dot receives (10000 at start and after Release).
    static std::int64_t dynamicID;
    // Offered to the scripts; the tree itself never uses it.
    static char SplitChar;

    // The process-wide manager, made on first use.
    static RedPointManager& Instance();
    static bool HasInstance();
    // Clears the callbacks and the whole tree and drops the instance; always resets dynamicID.
    static void Release();

    RedPointManager();
    RedPointManager(const RedPointManager&) = delete;
    RedPointManager& operator=(const RedPointManager&) = delete;

    // Raised whenever a node gains or loses a child; and whenever a node's count changes.
    std::function<void()> NodeNumChangeCallback;
    std::function<void(RedPointTreeNode*, int)> NodeValueChangeCallback;

    RedPointTreeNode* RootNode() const { return mRootNode_.get(); }

    // ---- inside the system ----
    void CreateTreeNode(int nodeID, UIRedPoint* dot);
    void RemoveTreeNode(int id);
    void RemoveTreeNodeIfExist(int id);
    RedPointTreeNode* GetTreeNode(int id) const;
    // The registered dot while it lives (a dead one is unregistered); a warning otherwise.
    UIRedPoint* GetUIRedPointNode(int id);
    void AddNodeCallback(int id, const void* owner, RedPointTreeNode::CountCallback callback);
    void RemoveNodeCallback(int id, const void* owner);
    void RemoveNodeAllCallback(int id);
    void MarkDirtyNode(RedPointTreeNode* node);
    void RemoveAllTreeNode();
    bool IsRegistered(int id) const { return mNodeDic_.count(id) != 0; }
    std::size_t DirtyCount() const { return mDirtyOrder_.size(); }

    // ---- the scripts' operations ----
    void RefreshRedPoint(int nodeId, int val);
    void RefreshRedPoint_SimpleNum(int nodeId, int val, int simpleNum);
    void RefreshRedPointByObj(engine::GameObject* obj, int val);
    void RefreshRedPointByObj_SimpleNum(engine::GameObject* obj, int val, int simpleNum);
    void RemoveRedPointByObj(engine::GameObject* obj);
    int GetRedPointIdByObj(engine::GameObject* obj);
    void SetRedPointParentByObj(engine::GameObject* parentObj, engine::GameObject* childObj);
    // Recounts the nodes marked dirty before the call: a change climbs one level per call.
    void Update();

private:
    struct DotRef {
        std::weak_ptr<engine::Object> life;
        UIRedPoint* dot = nullptr;
        UIRedPoint* get() const;
    };
    UIRedPoint* LiveDot(int id) const;
    void Unregister(int id);

    std::unordered_map<int, std::shared_ptr<RedPointTreeNode>> mNodeDic_;
    std::unordered_map<int, DotRef> mUINodeDic_;
    // The dirty set, in the order nodes were marked.
    std::vector<std::shared_ptr<RedPointTreeNode>> mDirtyOrder_;
    std::unordered_set<RedPointTreeNode*> mDirtyNodes_;
    std::vector<std::shared_ptr<RedPointTreeNode>> mTempDirtyNodes_;
    std::shared_ptr<RedPointTreeNode> mRootNode_;
};

}  // namespace RedPointSystem

using RedPointSystem::RedPointManager;
