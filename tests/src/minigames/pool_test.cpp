// The object pool: registering templates once, pools without copies, the template's own active
// flag, first-in first-out reuse, destroyed idle copies, and objects the pool never handed out.

#include "slots_support.h"

namespace {

using engine::GameObject;

// Exercises SceneObjectPool through one round trip: a template is registered, Spawn hands out a
// copy or makes one, and Unspawn parks it under the pool object for the next Spawn. The info log
// tells a new copy from a reused one, since reuse writes nothing and a template without a pool has
// its own message. Idle copies and handed-out copies are counted separately, and a handed-out copy
// is traced back to its template by its pointer. The tests hold copies as raw pointers, so they
// compare identity and do not keep the copies alive.
class PoolTest : public slots::SlotsTest {
protected:
    void SetUp() override {
        SlotsTest::SetUp();
        poolObject_ = GameObject::Create("Pool");
        pool_ = poolObject_->AddComponent<SceneObjectPool>();
        prefab_ = Symbol("Coin");
    }
    std::shared_ptr<GameObject> poolObject_;
    std::shared_ptr<SceneObjectPool> pool_;
    std::shared_ptr<GameObject> prefab_;
};

TEST_F(PoolTest, AddPoolItemRegistersATemplateOnce) {
    pool_->AddPoolItem(prefab_, 2);
    // The template is the key, so the second call changes neither the recorded size nor the number
    // of copies, even though it asks for more.
    pool_->AddPoolItem(prefab_, 5);
    ASSERT_EQ(pool_->Pools.size(), 1u);
    EXPECT_EQ(pool_->Pools[0].size, 2);
    EXPECT_EQ(pool_->IdleCount(prefab_.get()), 2);
    EXPECT_EQ(poolObject_->childCount(), 2);
    for (const auto& copy : poolObject_->children()) EXPECT_FALSE(copy->activeSelf()) << "copies start inactive";
    pool_->CreatePool(nullptr, 3);  // nothing
    pool_->CreatePool(prefab_, 7);  // already pooled: nothing
    EXPECT_EQ(pool_->IdleCount(prefab_.get()), 2);
}

// Follows one copy through its life: made on demand because the pool starts empty, given back,
// then handed out again with its transform reset.
TEST_F(PoolTest, APoolWithoutCopiesMakesOneAndTakesItBack) {
    pool_->CreatePool(prefab_, 0);
    EXPECT_TRUE(pool_->IsPooled(prefab_.get()));
    auto parent = GameObject::Create("Parent");
    // The parent is moved off the origin so that a position applied in world space would show up
    // as a wrong localPosition.
    parent->localPosition = {10, 0, 0};
    GameObject* a = pool_->Spawn(prefab_, parent.get(), {1, 2, 3});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent(), parent.get());
    EXPECT_EQ(a->localPosition, (engine::Vector3{1, 2, 3}));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "SpawnInstantiate:Coin");
    EXPECT_EQ(pool_->TemplateOf(a), prefab_);
    pool_->Unspawn(a);
    EXPECT_EQ(pool_->IdleCount(prefab_.get()), 1);
    EXPECT_EQ(a->parent(), poolObject_.get());
    EXPECT_FALSE(a->activeSelf());
    // A parked copy is inactive and also moved far away, in world coordinates, whatever the pool
    // object's own position.
    EXPECT_EQ(a->position(), (engine::Vector3{10000, 10000, 10000}));
    // Dirties the scale while the copy is idle; Spawn must put it back to one, or a changed size
    // would leak into the next use.
    a->localScale = {3, 3, 3};
    GameObject* again = pool_->Spawn(prefab_, parent.get());
    EXPECT_EQ(again, a);
    EXPECT_TRUE(again->activeSelf());
    EXPECT_EQ(again->localScale, engine::Vector3::one());
    // Called without a position, Spawn has to replace the parked one, or the copy would appear at
    // the far-off parking place.
    EXPECT_EQ(again->localPosition, engine::Vector3::zero());
    EXPECT_EQ(infos.size(), 1u) << "reuse logs nothing";
}

TEST_F(PoolTest, TheTemplatesOwnActiveFlagIsKept) {
    auto inactive = Symbol("Off");
    inactive->SetActive(false);
    pool_->CreatePool(inactive, 2);
    EXPECT_FALSE(inactive->activeSelf());
    // Pools an active template after an inactive one, so the loop below sees four children, two
    // from each, and all must be inactive whatever their template's flag was.
    pool_->CreatePool(prefab_, 2);
    EXPECT_TRUE(prefab_->activeSelf());
    EXPECT_EQ(pool_->IdleCount(prefab_.get()), 2);
    for (const auto& copy : poolObject_->children()) EXPECT_FALSE(copy->activeSelf());
}

// Handing out the most recently returned copy would give c first; the order a, b, c proves a
// queue.
TEST_F(PoolTest, IdleCopiesComeBackFirstInFirstOut) {
    pool_->CreatePool(prefab_, 0);
    GameObject* a = pool_->Spawn(prefab_);
    GameObject* b = pool_->Spawn(prefab_);
    GameObject* c = pool_->Spawn(prefab_);
    pool_->Unspawn(a);
    pool_->Unspawn(b);
    pool_->Unspawn(c);
    EXPECT_EQ(pool_->Spawn(prefab_), a);
    EXPECT_EQ(pool_->Spawn(prefab_), b);
    EXPECT_EQ(pool_->Spawn(prefab_), c);
    // Three copies are out after six spawns and three returns, so a return removes the copy's
    // record and a reuse adds a single one.
    EXPECT_EQ(pool_->SpawnedCount(), 3);
}

TEST_F(PoolTest, ADestroyedIdleCopyIsSkipped) {
    pool_->CreatePool(prefab_, 2);
    GameObject* first = poolObject_->GetChild(0);
    GameObject* second = poolObject_->GetChild(1);
    // Destroyed behind the pool's back, so the pool still has an entry for it and must notice the
    // dead object when it reaches the front of the queue.
    engine::DestroyImmediate(first);
    EXPECT_EQ(pool_->Spawn(prefab_), second);
    EXPECT_EQ(pool_->IdleCount(prefab_.get()), 0);
    // Leaves just the next Spawn's message to compare, which proves a new copy was made once the
    // queue ran dry.
    infos.clear();
    GameObject* fresh = pool_->Spawn(prefab_);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(infos, (std::vector<std::string>{"SpawnInstantiate:Coin"}));
}

TEST_F(PoolTest, ObjectsThePoolDoesNotTrack) {
    // A template that is not pooled: a copy the pool does not record.
    GameObject* loose = pool_->Spawn(prefab_, {5, 0, 0});
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(infos, (std::vector<std::string>{"SpawnInstantiate2:Coin"}));
    EXPECT_EQ(pool_->TemplateOf(loose), nullptr);
    EXPECT_FALSE(pool_->IsPooled(prefab_.get()));
    // Giving back an object the pool never handed out destroys it (at the end of the frame).
    pool_->Unspawn(loose);
    // Unspawn defers the destruction, so a frame has to pass before the lookup by name can come
    // back empty.
    Step();
    EXPECT_EQ(GameObject::Find("Coin(Clone)"), nullptr);
    // A handed-out copy destroyed by someone else stays recorded and never stands for another.
    pool_->CreatePool(prefab_, 0);
    GameObject* a = pool_->Spawn(prefab_);
    engine::DestroyImmediate(a);
    // The pool is not told of the destruction, so the count includes the dead copy until something
    // gives it back.
    EXPECT_EQ(pool_->SpawnedCount(), 1);
    GameObject* b = pool_->Spawn(prefab_);
    EXPECT_EQ(pool_->TemplateOf(b), prefab_);
}

}  // namespace
