// The pooled containers: growth in steps of 128, the pool's reuse, the error kinds with their
// argument names, and the byte-counted block copies.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "voice/BigArray.h"
#include "voice/FastList.h"
#include "voice/TempArray.h"
#include "voice/VoicePacketWrapper.h"

namespace {

using namespace Brindlecove::VoIP;

// A list of its own element type, so that other tests' pool traffic cannot interfere.
struct Item {
    int v = 0;
    bool operator==(const Item&) const = default;
    bool operator<(const Item& o) const { return v < o.v; }
};

// Each item goes through Add on an obtained list, so the capacity is whatever the pool handed out
// and callers should check contents and count only. The caller has to release the list.
FastList<int>::Ptr ListOf(std::initializer_list<int> items) {
    auto l = FastList<int>::Obtain();
    for (int i : items) l->Add(i);
    return l;
}

// ToArray without arguments returns exactly the stored items, so one vector comparison checks
// count, order and values together.
std::vector<int> Items(const FastList<int>& l) { return l.ToArray(); }

// Growth follows ask / 128 * 128 + 128, so a multiple of 128 lands a whole step higher: 256 gives
// 384 and 129 gives 256. Asking for 128 on a capacity of 128 changes nothing because it already
// fits.
TEST(FastListTest, GrowsInStepsOf128) {
    // The pool belongs to the element type, so a type local to this test starts with an empty pool
    // and the 128 asserted below is the capacity of a new list, not one left by another test.
    struct Fresh {
        int v = 0;
        bool operator==(const Fresh&) const = default;
    };
    for (auto [ask, want] : std::vector<std::pair<int, int>>{{128, 128}, {129, 256}, {256, 384}}) {
        auto l = FastList<Fresh>::Obtain();
        ASSERT_EQ(l->Capacity(), 128);
        l->EnsureCapacity(ask);
        EXPECT_EQ(l->Capacity(), want) << "EnsureCapacity(" << ask << ") on 128";
        l->TrimExcess();  // back to 0 for the next case's new list
    }
    auto trimmed = FastList<int>::Obtain();
    // Trimming an empty list takes it below 128, so the next request really has to grow. The same
    // request in the loop above found its capacity sufficient.
    trimmed->TrimExcess();
    trimmed->EnsureCapacity(128);
    EXPECT_EQ(trimmed->Capacity(), 256) << "from below 128: 128 / 128 * 128 + 128";
    trimmed->Release();
}

TEST(FastListTest, AddingPastTheCapacityGrowsBeforeStoring) {
    auto l = FastList<int>::Obtain();
    // Other tests return int lists with all sorts of capacities, so trimming first gives the test
    // a known starting point.
    l->TrimExcess();
    l->EnsureCapacity(128);
    for (int i = 0; i < 125; ++i) l->Add(i);
    // The arguments are stored in the order given: 125 items plus these four make 129, and each
    // value equals its index, so a lost or overwritten item shows up in the loop below.
    l->Add(125, 126, 127, 128);
    EXPECT_EQ(l->Count(), 129);
    EXPECT_EQ(l->Capacity(), 256);
    for (int i = 0; i < 129; ++i) EXPECT_EQ((*l)[i], i);
    l->Release();
}

// The steps on l build on each other: each expectation depends on the contents left by the calls
// before it, so a step cannot be moved or removed alone.
TEST(FastListTest, RangesCopiesAndQueries) {
    auto l = ListOf({1, 2, 3, 4, 5, 6});
    // The arguments are start index and length: items 2, 3 and 4 of the list, copied into a
    // separate list that needs its own release.
    auto r = l->GetRange(2, 3);
    EXPECT_EQ(Items(*r), (std::vector<int>{3, 4, 5}));
    auto five = ListOf({1, 2, 3, 4, 5});
    // The array is as long as the whole list, not the range: items 1 and 2 move to the front and
    // the other three places stay 0.
    EXPECT_EQ(five->ToArray(1, 2), (std::vector<int>{2, 3, 0, 0, 0}));
    auto empty = FastList<int>::Obtain();
    EXPECT_TRUE(empty->ToArray(0, 0).empty());

    // Index 0 puts the 0 in front, giving 0 to 6. The next insert, at 7, equals the count, which
    // is allowed and appends.
    l->Insert(0, 0);
    const std::vector<int> tail{7, 8};
    l->InsertRange(7, &tail);
    // Source and target share storage here, so the insert must cope with its own items shifting.
    // Nine items become 18, and removing the first nine leaves the originals.
    l->InsertRange(0, l.get());  // the list into itself
    EXPECT_EQ(l->Count(), 18);
    l->RemoveRange(0, 9);
    EXPECT_EQ(Items(*l), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The return value is the number removed: 1, 3, 5 and 7.
    EXPECT_EQ(l->RemoveAll([](int v) { return v % 2 == 1; }), 4);
    EXPECT_EQ(Items(*l), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_TRUE(l->Remove(4));
    EXPECT_FALSE(l->Remove(5));
    EXPECT_EQ(l->IndexOf(8), 3);
    // Dequeue takes from the front and Pop from the back, so {0, 2, 6, 8} becomes {2, 6}. Enqueue
    // then appends the 1.
    EXPECT_EQ(l->Dequeue(), 0);
    EXPECT_EQ(l->Pop(), 8);
    l->Enqueue(1);
    // A negative result puts a first, so b - a sorts in descending order.
    l->Sort(std::function<int(const int&, const int&)>([](const int& a, const int& b) { return b - a; }));
    EXPECT_EQ(Items(*l), (std::vector<int>{6, 2, 1}));
    l->Reverse();
    EXPECT_EQ(l->First(), 1);
    EXPECT_EQ(l->Last(), 6);
    auto doubled = l->Select([](int v) { return v * 2.5; });
    EXPECT_EQ(doubled->ToArray(), (std::vector<double>{2.5, 5.0, 15.0}));
    auto asFloat = l->Convert<float>();
    EXPECT_EQ(asFloat->Count(), 3);
    auto both = l->Concat(*l);
    EXPECT_EQ(both->Count(), 6);
    EXPECT_EQ(l->Where([](int v) { return v > 1; })->Count(), 2);
    EXPECT_EQ(l->Matching([](int v) { return v > 1; }), 2);
    // The list is now {1, 2, 6}. The search keeps the last item that passes, so 2 is returned
    // although 6 comes after it.
    EXPECT_EQ(l->LastOrDefault([](int v) { return v < 6; }), 2);
    EXPECT_EQ(empty->FirstOrDefault(), 0);
    // Only lists of int fit this loop. The double and float lists have other types and are
    // released separately.
    for (auto* list : {r.get(), five.get(), empty.get(), l.get(), both.get()}) list->Release();
    doubled->Release();
    asFloat->Release();
}

TEST(FastListTest, EveryErrorNamesItsKindAndArgumentAndLeavesTheListAlone) {
    auto l = ListOf({1, 2, 3});
    // Two slots suffice for copying two items to index 0 but not to index 1, where 1 + 2 = 3
    // exceeds the size.
    std::vector<int> small(2);
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string kind;
        std::string param;
    };
    // The bounds differ by call: Insert accepts an index equal to the count, so 4 is the first bad
    // one, while RemoveAt needs an existing item and already rejects 3. RemoveRange(2, 2) has a
    // valid index but ends at 4, so the length is blamed. The casts on nullptr give it a definite
    // pointer type for the call.
    const std::vector<Case> cases = {
        {"indexer", [&] { (void)(*l)[3]; }, "IndexOutOfRange", "index"},
        {"negative indexer", [&] { (*l)[-1] = 0; }, "IndexOutOfRange", "index"},
        {"Insert", [&] { l->Insert(4, 0); }, "ArgumentOutOfRange", "index"},
        {"InsertRange null", [&] { l->InsertRange(0, static_cast<const std::vector<int>*>(nullptr)); }, "ArgumentNull", "items"},
        {"InsertRange index", [&] { l->InsertRange(5, &small); }, "ArgumentOutOfRange", "index"},
        {"RemoveAt", [&] { l->RemoveAt(3); }, "ArgumentOutOfRange", "index"},
        {"RemoveRange length", [&] { l->RemoveRange(2, 2); }, "ArgumentOutOfRange", "length"},
        {"RemoveRange index", [&] { l->RemoveRange(-1, 1); }, "ArgumentOutOfRange", "index"},
        {"Sort null", [&] { l->Sort(std::function<int(const int&, const int&)>()); }, "ArgumentNull", "comparison"},
        {"CopyTo source", [&] { l->CopyTo(2, &small, 0, 2); }, "IndexOutOfRange", "sourceIndex"},
        {"CopyTo null", [&] { l->CopyTo(0, static_cast<std::vector<int>*>(nullptr), 0, 2); }, "ArgumentNull", "dest"},
        {"CopyTo dest", [&] { l->CopyTo(0, &small, 1, 2); }, "IndexOutOfRange", "destIndex"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const VoiceError& e) {
            EXPECT_EQ(e.paramName(), c.param) << c.what;
            // The expected kind is text, so it is paired with a cast to the matching class. A kind
            // missing from these three pairs fails the check.
            const bool kindOk = (c.kind == "IndexOutOfRange" && dynamic_cast<const IndexOutOfRangeError*>(&e)) ||
                                (c.kind == "ArgumentOutOfRange" && dynamic_cast<const ArgumentOutOfRangeError*>(&e)) ||
                                (c.kind == "ArgumentNull" && dynamic_cast<const ArgumentNullError*>(&e));
            EXPECT_TRUE(kindOk) << c.what << ": " << e.what();
        }
        // Checked after every case because a rejected call must not leave a partial change, which
        // would also spoil the cases that follow.
        EXPECT_EQ(Items(*l), (std::vector<int>{1, 2, 3})) << c.what << " changed the list";
    }
    auto empty = FastList<int>::Obtain();
    EXPECT_THROW(empty->Dequeue(), IndexOutOfRangeError);
    EXPECT_THROW(empty->Pop(), IndexOutOfRangeError);
    EXPECT_THROW(empty->First(), IndexOutOfRangeError);
    EXPECT_THROW(empty->Last(), IndexOutOfRangeError);
    empty->Release();
    l->Release();
}

TEST(FastListTest, ThePoolHandsBackTheSameListOnceEvenWhenReleasedTwice) {
    // Starting from an empty pool makes the sizes below count this test's lists only.
    FastList<Item>::ClearPool();
    auto l = FastList<Item>::Obtain();
    l->EnsureCapacity(1000);
    l->Add(Item{1});
    const int capacity = l->Capacity();
    l->Release();
    // The second release must do nothing. Were the list pooled twice, two later Obtain calls would
    // hand the same list to two owners.
    l->Release();
    EXPECT_EQ(FastList<Item>::PoolSize(), 1u);
    auto again = FastList<Item>::Obtain();
    EXPECT_EQ(again.get(), l.get());
    EXPECT_EQ(again->Count(), 0);
    EXPECT_EQ(again->Capacity(), capacity);
    // The single pooled list is in use again, so this call cannot be served from the pool and must
    // give a different one.
    auto other = FastList<Item>::Obtain();
    EXPECT_NE(other.get(), again.get());
    again->Release();
    other->Release();
    FastList<Item>::ClearPool();
    EXPECT_EQ(FastList<Item>::PoolSize(), 0u);
}

TEST(FastListTest, ClearWipesReferenceItemsOnly) {
    auto refs = FastList<std::shared_ptr<int>>::Obtain();
    auto shared = std::make_shared<int>(5);
    refs->Add(shared);
    refs->Clear();
    // Only the local pointer may remain: Clear has to reset the slot as well as the count, or the
    // pooled list would keep the object alive.
    EXPECT_EQ(shared.use_count(), 1) << "a cleared list of references keeps nothing alive";
    refs->Release();
    auto values = FastList<int>::Obtain();
    values->Add(7);
    values->Clear();
    // For plain values Clear only lowers the count. Items() exposes the storage behind it, where
    // the old 7 is still present.
    EXPECT_EQ(values->Items()[0], 7);
    values->Release();
}

TEST(PooledEnumeratorTest, FiltersAndEndsInvalid) {
    auto l = ListOf({1, 2, 3, 4});
    auto e = PooledEnumerator<int>::Obtain(*l, [](const int& v) { return v % 2 == 0; });
    std::vector<int> seen;
    while (e->MoveNext()) seen.push_back(e->Current());
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));
    try {
        (void)e->Current();
        ADD_FAILURE() << "an ended enumerator still answered";
    } catch (const InvalidOperationError& err) {
        EXPECT_NE(std::string(err.what()).find("The enumerator is no longer valid"), std::string::npos);
    }
    // The size is taken after the enumerator ran off its end, which already counts as its
    // disposal, so the explicit Dispose must add nothing.
    const auto pooled = PooledEnumerator<int>::PoolSize();
    e->Dispose();
    EXPECT_EQ(PooledEnumerator<int>::PoolSize(), pooled) << "disposing twice pools once";
    auto fresh = l->GetEnumerator();
    EXPECT_THROW(fresh->Reset(), NotImplementedError);
    fresh->Dispose();
    l->Release();
}

TEST(TempArrayTest, ArraysComeBackByLengthInReleaseOrder) {
    auto a = TempArray<float>::Obtain(320);
    auto b = TempArray<float>::Obtain(320);
    // Moving a vector keeps its buffer, so the data pointer identifies an array across release and
    // obtain.
    const float* pa = a.data();
    const float* pb = b.data();
    EXPECT_NE(pa, pb);
    EXPECT_EQ(a.size(), 320u);
    TempArray<float>::Release(std::move(a));
    TempArray<float>::Release(std::move(b));
    // The first released comes back first. Neither array is released again, so the second Obtain
    // gets b. This relies on no other 320-float array waiting when the test began.
    EXPECT_EQ(TempArray<float>::Obtain(320).data(), pa);
    EXPECT_EQ(TempArray<float>::Obtain(320).data(), pb);
    // Release only knows lengths that have been obtained before; 77777 has no queue to join.
    EXPECT_THROW(TempArray<float>::Release(std::vector<float>(77777)), KeyNotFoundError);
}

// Release order holds while the queue for a length wraps round its slots and grows past them.
TEST(TempArrayTest, ReleaseOrderHoldsAcrossWrapAndGrowth) {
    constexpr int kLength = 4099;  // no other test uses it
    std::vector<std::vector<std::uint8_t>> arrays;
    for (int i = 0; i < 9; ++i) arrays.push_back(TempArray<std::uint8_t>::Obtain(kLength));
    std::vector<const std::uint8_t*> order;
    // Notes the pointers in release order, the order in which the obtain lambda expects them back.
    // Releasing from the back and inserting at the front keeps the arrays rotating.
    auto release = [&](int n) {
        for (int i = 0; i < n; ++i) {
            order.push_back(arrays.back().data());
            TempArray<std::uint8_t>::Release(std::move(arrays.back()));
            arrays.pop_back();
        }
    };
    // Shared by all obtain calls, so checking continues through the release order instead of
    // restarting with each batch.
    std::size_t next = 0;
    auto obtain = [&](int n) {
        for (int i = 0; i < n; ++i) {
            arrays.insert(arrays.begin(), TempArray<std::uint8_t>::Obtain(kLength));
            EXPECT_EQ(arrays.front().data(), order[next++]) << "obtained #" << next;
        }
    };
    release(3);
    obtain(2);
    release(4);  // wraps round the first slots
    release(2);  // more waiting than slots: grows
    // Waiting arrays add up as 3 - 2 + 4 + 2 = 7, leaving two of the nine in the test's hands.
    EXPECT_EQ(TempArray<std::uint8_t>::Pooled(kLength), 7u);
    obtain(7);
    EXPECT_EQ(TempArray<std::uint8_t>::Pooled(kLength), 0u);
    release(9);
    EXPECT_EQ(TempArray<std::uint8_t>::Pooled(kLength), 9u);
}

TEST(FastListTest, ToTempArrayHandsOutAPooledArrayOfExactlyTheItems) {
    auto l = FastList<float>::Obtain();
    l->Add(1.5f, 2.5f, 3.5f);
    // A pooled array of that length, left dirty by its last user, comes back holding the items.
    while (TempArray<float>::Pooled(3) > 0) TempArray<float>::Obtain(3);
    // The loop above emptied this length, so the array released below is the only one waiting and
    // must be the one ToTempArray receives.
    auto dirty = TempArray<float>::Obtain(3);
    dirty = {9.0f, 9.0f, 9.0f};
    const float* pooled = dirty.data();
    TempArray<float>::Release(std::move(dirty));
    auto array = l->ToTempArray();
    EXPECT_EQ(array.data(), pooled);
    EXPECT_EQ(array, (std::vector<float>{1.5f, 2.5f, 3.5f})) << "exactly Count() items, not the capacity";
    TempArray<float>::Release(std::move(array));
    EXPECT_EQ(TempArray<float>::Pooled(3), 1u);
    l->Clear();
    EXPECT_TRUE(l->ToTempArray().empty());
    l->Release();
}

// Growing reserves twice the requested length, so 10 gives 20. A smaller size lowers only the
// length, and the indexer follows the length: a[4] throws although the storage reaches further.
TEST(BigArrayTest, ResizeNeverShrinksAndCopiesCountBytes) {
    BigArray<float> a(8, 0);
    a.Resize(10);
    EXPECT_EQ(a.Capacity(), 20);
    EXPECT_EQ(a.Length(), 10);
    a.Resize(4);
    EXPECT_EQ(a.Capacity(), 20);
    EXPECT_EQ(a.Length(), 4);
    EXPECT_THROW(a[4], IndexOutOfRangeError);

    const std::vector<float> source{1, 2, 3, 4};
    a.CopyFrom(source, 4, 0, 3 * 4);  // floats 1..3 of the source, in bytes
    EXPECT_EQ(a[0], 2.0f);
    EXPECT_EQ(a[2], 4.0f);
    BigArray<float> b(4, 4);
    // Offsets and counts are bytes: two floats from the start of a, now 2 and 3, land one float
    // into b, at b[1] and b[2].
    a.CopyTo(0, b, 4, 2 * 4);
    EXPECT_EQ(b[1], 2.0f);
    EXPECT_EQ(b[2], 3.0f);
    // Both ranges are checked: nothing is copied past either end.
    EXPECT_THROW(a.CopyFrom(source, 8, 0, 12), IndexOutOfRangeError);
    // 8 + 12 = 20 bytes would overrun the 16 that b holds. The next call starts at byte 76 of a
    // and would end at 84, past its 80.
    EXPECT_THROW(a.CopyTo(0, b, 8, 12), IndexOutOfRangeError);
    EXPECT_THROW(a.CopyTo(20 * 4 - 4, b, 0, 8), IndexOutOfRangeError);
    // The refused copies into b would have covered this element, so the 0 shows they wrote nothing
    // at all.
    EXPECT_EQ(b[3], 0.0f);
}

// Contains gets separately built packets, so a match comes from equal contents, including the
// bytes, and one differing byte is enough to miss.
TEST(VoicePacketListTest, FramesCompareFieldByField) {
    auto l = FastList<VoicePacketWrapper>::Obtain();
    l->Add(VoicePacketWrapper(1, 16, {1, 2}));
    EXPECT_TRUE(l->Contains(VoicePacketWrapper(1, 16, {1, 2})));
    EXPECT_FALSE(l->Contains(VoicePacketWrapper(1, 16, {1, 3})));
    l->Release();
}

}  // namespace
