#pragma once
// FastList<T>: a growable list whose instances come from and go back to a process-wide pool per
// element type, so the 50 frames a second of a recording reuse lists instead of allocating them.
//
// - Obtain() hands out an empty list (a pooled one keeps its storage, so it may already be
//   large); Release() clears it and puts it back. A list released twice enters the pool once:
//   the second release is ignored, so no list is ever handed to two owners.
// - Storage grows in steps of 128 items (EnsureCapacity(n) grows to n / 128 * 128 + 128);
//   only TrimExcess makes it an other size.
// - Obtain, Release and ClearPool hold the element type's pool lock and may be called from any
//   thread. Enqueue, Dequeue and Pop hold the list's own lock; every other operation takes no
//   lock and belongs to the list's owner.
// - Failures throw the errors of VoiceErrors.h and never change the list.
//
// PooledEnumerator<T> and FunctorComparer<T> are pooled companions (main thread only).

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "voice/TempArray.h"
#include "voice/VoiceErrors.h"

namespace Brindlecove::VoIP {

template <class T>
class FastList;

namespace detail {
template <class T>
struct IsReferenceType : std::is_pointer<T> {};
template <class U>
struct IsReferenceType<std::shared_ptr<U>> : std::true_type {};
template <class U>
struct IsReferenceType<std::weak_ptr<U>> : std::true_type {};
template <class U>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};
}  // namespace detail

// A pooled function comparer for Sort(comparison). Main thread only.
template <class T>
class FunctorComparer : public std::enable_shared_from_this<FunctorComparer<T>> {
public:
    using Comparison = std::function<int(const T&, const T&)>;

    static std::shared_ptr<FunctorComparer> Obtain(Comparison comparison) {
        auto& p = Pool();
        std::shared_ptr<FunctorComparer> c;
        if (!p.empty()) {
            c = std::move(p.back());
            p.pop_back();
        } else {
            c = std::shared_ptr<FunctorComparer>(new FunctorComparer());
        }
        c->inPool_ = false;
        c->comparison_ = std::move(comparison);
        return c;
    }
    int Compare(const T& x, const T& y) const { return comparison_(x, y); }
    // Clears the comparison and returns the comparer to its pool (once).
    void Dispose() {
        comparison_ = nullptr;
        if (inPool_) return;
        inPool_ = true;
        Pool().push_back(this->shared_from_this());
    }
    static std::size_t PoolSize() { return Pool().size(); }

private:
    FunctorComparer() = default;
    static std::vector<std::shared_ptr<FunctorComparer>>& Pool() {
        static auto& pool = *new std::vector<std::shared_ptr<FunctorComparer>>();  // never destroyed, as the list pool
        return pool;
    }
    Comparison comparison_;
    bool inPool_ = false;
};

// A pooled enumerator over a FastList, optionally filtered. Valid from Obtain until it reaches
// the end or is disposed; then Current and MoveNext throw InvalidOperationError "The enumerator
// is no longer valid". Main thread only.
template <class T>
class PooledEnumerator : public std::enable_shared_from_this<PooledEnumerator<T>> {
public:
    using Predicate = std::function<bool(const T&)>;

    static std::shared_ptr<PooledEnumerator> Obtain(const FastList<T>& list, Predicate predicate = nullptr) {
        auto& p = Pool();
        std::shared_ptr<PooledEnumerator> e;
        if (!p.empty()) {
            e = std::move(p.back());
            p.pop_back();
        } else {
            e = std::shared_ptr<PooledEnumerator>(new PooledEnumerator());
        }
        e->list_ = &list;
        e->predicate_ = std::move(predicate);
        e->currentIndex_ = -1;
        e->currentValue_ = T{};
        e->isValid_ = true;
        e->inPool_ = false;
        return e;
    }
    // Moves to the next accepted item; at the end returns itself to its pool and answers false.
    bool MoveNext() {
        CheckValid();
        while (++currentIndex_ < list_->Count()) {
            const T& item = (*list_)[currentIndex_];
            if (!predicate_ || predicate_(item)) {
                currentValue_ = item;
                return true;
            }
        }
        Dispose();
        return false;
    }
    const T& Current() const {
        CheckValid();
        return currentValue_;
    }
    [[noreturn]] void Reset() { throw NotImplementedError("PooledEnumerator.Reset"); }
    // Returns the enumerator to its pool unless it is already there.
    void Dispose() {
        isValid_ = false;
        if (inPool_) return;
        inPool_ = true;
        list_ = nullptr;
        predicate_ = nullptr;
        currentValue_ = T{};
        Pool().push_back(this->shared_from_this());
    }
    static std::size_t PoolSize() { return Pool().size(); }

private:
    PooledEnumerator() = default;
    void CheckValid() const {
        if (!isValid_) throw InvalidOperationError("The enumerator is no longer valid");
    }
    static std::vector<std::shared_ptr<PooledEnumerator>>& Pool() {
        static auto& pool = *new std::vector<std::shared_ptr<PooledEnumerator>>();  // never destroyed, as the list pool
        return pool;
    }
    const FastList<T>* list_ = nullptr;
    Predicate predicate_;
    int currentIndex_ = -1;
    T currentValue_{};
    bool isValid_ = false;
    bool inPool_ = false;
};

template <class T>
class FastList : public std::enable_shared_from_this<FastList<T>> {
public:
    using Ptr = std::shared_ptr<FastList<T>>;
    using Predicate = std::function<bool(const T&)>;
    using Comparison = std::function<int(const T&, const T&)>;
    static constexpr int DEFAULT_CAPACITY = 128;
    static constexpr bool isElementTypeValueType = !detail::IsReferenceType<T>::value;

    // ---- pool ----

    // An empty list from the pool, or a new one of capacity 128.
    static Ptr Obtain() {
        PoolState& p = Pool();
        {
            std::lock_guard lock(p.mutex);
            if (!p.lists.empty()) {
                Ptr list = std::move(p.lists.back());
                p.lists.pop_back();
                list->inPool_ = false;
                return list;
            }
        }
        return Ptr(new FastList());
    }
    static Ptr Obtain(int capacity) {
        Ptr list = Obtain();
        list->EnsureCapacity(capacity);
        return list;
    }
    // Clears the list and puts it into its pool; a list already there is left alone.
    void Release() {
        PoolState& p = Pool();
        std::lock_guard lock(p.mutex);
        if (inPool_) return;
        Clear();
        inPool_ = true;
        p.lists.push_back(this->shared_from_this());
    }
    void Dispose() { Release(); }
    // Empties the pool and gives back its storage.
    static void ClearPool() {
        PoolState& p = Pool();
        std::vector<Ptr> gone;
        {
            std::lock_guard lock(p.mutex);
            for (auto& l : p.lists) l->inPool_ = false;
            gone.swap(p.lists);
            p.lists.reserve(1024);
        }
    }
    static std::size_t PoolSize() {
        PoolState& p = Pool();
        std::lock_guard lock(p.mutex);
        return p.lists.size();
    }
    bool InPool() const { return inPool_; }

    // ---- list ----

    int Count() const { return count_; }
    int Capacity() const { return static_cast<int>(items_.size()); }
    bool IsReadOnly() const { return false; }
    std::vector<T>& Items() { return items_; }
    const std::vector<T>& Items() const { return items_; }
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }
    T* begin() { return items_.data(); }
    T* end() { return items_.data() + count_; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + count_; }

    T& operator[](int index) {
        CheckIndex(index);
        return items_[static_cast<std::size_t>(index)];
    }
    const T& operator[](int index) const {
        CheckIndex(index);
        return items_[static_cast<std::size_t>(index)];
    }

    void EnsureCapacity(int size) {
        if (Capacity() >= size) return;
        items_.resize(static_cast<std::size_t>(size / DEFAULT_CAPACITY * DEFAULT_CAPACITY + DEFAULT_CAPACITY));
    }

    void Add(const T& item) {
        EnsureCapacity(count_ + 1);
        items_[static_cast<std::size_t>(count_++)] = item;
    }
    void Add(T&& item) {
        EnsureCapacity(count_ + 1);
        items_[static_cast<std::size_t>(count_++)] = std::move(item);
    }
    void Add(const T& a, const T& b) {
        EnsureCapacity(count_ + 2);
        items_[static_cast<std::size_t>(count_++)] = a;
        items_[static_cast<std::size_t>(count_++)] = b;
    }
    void Add(const T& a, const T& b, const T& c) {
        EnsureCapacity(count_ + 3);
        items_[static_cast<std::size_t>(count_++)] = a;
        items_[static_cast<std::size_t>(count_++)] = b;
        items_[static_cast<std::size_t>(count_++)] = c;
    }
    void Add(const T& a, const T& b, const T& c, const T& d) {
        EnsureCapacity(count_ + 4);
        items_[static_cast<std::size_t>(count_++)] = a;
        items_[static_cast<std::size_t>(count_++)] = b;
        items_[static_cast<std::size_t>(count_++)] = c;
        items_[static_cast<std::size_t>(count_++)] = d;
    }
    void AddRange(const T* items, int length) {
        if (length <= 0) return;
        EnsureCapacity(count_ + length);
        std::copy(items, items + length, items_.begin() + count_);
        count_ += length;
    }
    void AddRange(const FastList& list) { AddRange(list.data(), list.Count()); }
    void AddRange(const std::vector<T>& array) { AddRange(array.data(), static_cast<int>(array.size())); }

    void Insert(int index, const T& item) {
        if (index < 0 || index > count_) throw ArgumentOutOfRangeError("index");
        EnsureCapacity(count_ + 1);
        std::move_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + 1);
        items_[static_cast<std::size_t>(index)] = item;
        ++count_;
    }
    void InsertRange(int index, const std::vector<T>* items) {
        if (items == nullptr) throw ArgumentNullError("items");
        InsertRange(index, items->data(), static_cast<int>(items->size()));
    }
    void InsertRange(int index, const FastList* items) {
        if (items == nullptr) throw ArgumentNullError("items");
        InsertRange(index, items->data(), items->Count());
    }

    void RemoveAt(int index) {
        if (index < 0 || index >= count_) throw ArgumentOutOfRangeError("index");
        std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
        items_[static_cast<std::size_t>(--count_)] = T{};
    }
    void RemoveRange(int index, int length) {
        if (index < 0) throw ArgumentOutOfRangeError("index");
        if (length < 0) throw ArgumentOutOfRangeError("length");
        if (count_ - index < length) throw ArgumentOutOfRangeError("length");
        if (count_ == 0 || length == 0) return;
        std::move(items_.begin() + index + length, items_.begin() + count_, items_.begin() + index);
        std::fill(items_.begin() + count_ - length, items_.begin() + count_, T{});
        count_ -= length;
    }
    // Removes every accepted item, keeping order; answers how many went.
    int RemoveAll(const Predicate& predicate) {
        auto last = std::remove_if(begin(), end(), predicate);
        int removed = static_cast<int>(end() - last);
        std::fill(last, end(), T{});
        count_ -= removed;
        return removed;
    }
    bool Remove(const T& item) {
        int i = IndexOf(item);
        if (i < 0) return false;
        RemoveAt(i);
        return true;
    }
    int IndexOf(const T& item) const {
        for (int i = 0; i < count_; ++i) {
            if (items_[static_cast<std::size_t>(i)] == item) return i;
        }
        return -1;
    }
    bool Contains(const T& item) const { return IndexOf(item) >= 0; }

    // Count to 0; for reference element types the storage is reset too, so the list keeps
    // nothing alive.
    void Clear() {
        if constexpr (!isElementTypeValueType) std::fill(items_.begin(), items_.end(), T{});
        count_ = 0;
    }
    void TrimExcess() {
        items_.resize(static_cast<std::size_t>(count_));
        items_.shrink_to_fit();
    }
    // Sets the count directly (within the capacity).
    void ForceCount(int count) {
        if (count < 0 || count > Capacity()) throw ArgumentOutOfRangeError("count");
        count_ = count;
    }

    void Enqueue(const T& item) {
        std::lock_guard lock(lock_);
        Add(item);
    }
    T Dequeue() {
        std::lock_guard lock(lock_);
        if (count_ == 0) throw IndexOutOfRangeError();
        T first = std::move(items_[0]);
        RemoveAt(0);
        return first;
    }
    T Pop() {
        std::lock_guard lock(lock_);
        if (count_ == 0) throw IndexOutOfRangeError();
        T last = std::move(items_[static_cast<std::size_t>(count_ - 1)]);
        RemoveAt(count_ - 1);
        return last;
    }

    // ---- lists from the pool ----

    Ptr Clone() const {
        Ptr c = Obtain(count_);
        c->AddRange(*this);
        return c;
    }
    Ptr GetRange(int index, int length) const {
        if (index < 0) throw ArgumentOutOfRangeError("index");
        if (length < 0 || count_ - index < length) throw ArgumentOutOfRangeError("length");
        Ptr c = Obtain(length);
        c->AddRange(data() + index, length);
        return c;
    }
    Ptr Concat(const FastList& other) const {
        Ptr c = Obtain(count_ + other.count_);
        c->AddRange(*this);
        c->AddRange(other);
        return c;
    }
    Ptr Where(const Predicate& predicate) const {
        Ptr c = Obtain();
        for (const T& item : *this) {
            if (predicate(item)) c->Add(item);
        }
        return c;
    }
    template <class F>
    auto Select(F&& selector) const {
        using U = std::decay_t<std::invoke_result_t<F, const T&>>;
        auto c = FastList<U>::Obtain(count_);
        for (const T& item : *this) c->Add(selector(item));
        return c;
    }
    // The items converted to U: numeric and other implicit conversions, or a checked downcast
    // of shared pointers (an item of another type throws InvalidCastError).
    template <class U>
    typename FastList<U>::Ptr Convert() const {
        auto c = FastList<U>::Obtain(count_);
        try {
            for (const T& item : *this) {
                if constexpr (std::is_convertible_v<T, U>) {
                    c->Add(static_cast<U>(item));
                } else if constexpr (detail::IsSharedPtr<T>::value && detail::IsSharedPtr<U>::value) {
                    auto cast = std::dynamic_pointer_cast<typename U::element_type>(item);
                    if (item && !cast) throw InvalidCastError();
                    c->Add(cast);
                } else {
                    static_assert(std::is_convertible_v<T, U>, "no conversion between these element types");
                }
            }
        } catch (...) {
            c->Release();
            throw;
        }
        return c;
    }

    int Matching(const Predicate& predicate) const {
        return static_cast<int>(std::count_if(begin(), end(), predicate));
    }
    bool Any(const Predicate& predicate) const { return std::any_of(begin(), end(), predicate); }
    const T& First() const {
        if (count_ == 0) throw IndexOutOfRangeError();
        return items_[0];
    }
    const T& Last() const {
        if (count_ == 0) throw IndexOutOfRangeError();
        return items_[static_cast<std::size_t>(count_ - 1)];
    }
    T FirstOrDefault() const { return count_ == 0 ? T{} : items_[0]; }
    T LastOrDefault() const { return count_ == 0 ? T{} : items_[static_cast<std::size_t>(count_ - 1)]; }
    T FirstOrDefault(const Predicate& predicate) const {
        for (const T& item : *this) {
            if (predicate(item)) return item;
        }
        return T{};
    }
    T LastOrDefault(const Predicate& predicate) const {
        for (int i = count_ - 1; i >= 0; --i) {
            if (predicate(items_[static_cast<std::size_t>(i)])) return items_[static_cast<std::size_t>(i)];
        }
        return T{};
    }
    template <class F>
    void ForEach(F&& action) {
        for (T& item : *this) action(item);
    }
    void Reverse() { std::reverse(begin(), end()); }
    void Sort() { std::stable_sort(begin(), end()); }
    template <class Less>
        requires(!std::is_same_v<std::decay_t<Less>, Comparison>)
    void Sort(Less&& less) {
        std::stable_sort(begin(), end(), std::forward<Less>(less));
    }
    // Sorts by a three-way comparison through a pooled comparer, returned even when sorting
    // throws.
    void Sort(const Comparison& comparison) {
        if (!comparison) throw ArgumentNullError("comparison");
        if (count_ == 0) return;
        auto comparer = FunctorComparer<T>::Obtain(comparison);
        try {
            std::stable_sort(begin(), end(), [&](const T& a, const T& b) { return comparer->Compare(a, b) < 0; });
        } catch (...) {
            comparer->Dispose();
            throw;
        }
        comparer->Dispose();
    }

    void CopyTo(std::vector<T>& array, int arrayIndex = 0) const { CopyTo(0, &array, arrayIndex, count_); }
    void CopyTo(int sourceIndex, std::vector<T>* dest, int destIndex, int length) const {
        CopyTo(sourceIndex, dest ? dest->data() : nullptr, dest ? static_cast<int>(dest->size()) : 0, destIndex,
               length);
    }
    void CopyTo(int sourceIndex, T* dest, int destLength, int destIndex, int length) const {
        if (sourceIndex < 0 || length < 0 || count_ < sourceIndex + length) throw IndexOutOfRangeError("sourceIndex");
        if (dest == nullptr) throw ArgumentNullError("dest");
        if (destIndex < 0 || destLength < destIndex + length) throw IndexOutOfRangeError("destIndex");
        std::copy(data() + sourceIndex, data() + sourceIndex + length, dest + destIndex);
    }
    std::vector<T> ToArray() const { return std::vector<T>(begin(), end()); }
    // An array of Count() elements whose first `length` are the items from `index` (the rest
    // default); an empty list gives an empty array.
    std::vector<T> ToArray(int index, int length) const {
        std::vector<T> array(static_cast<std::size_t>(count_));
        if (count_ == 0) return array;
        CopyTo(index, &array, 0, length);
        return array;
    }
    // An array of exactly Count() elements from TempArray<T>, holding the items; the caller gives
    // it back with TempArray<T>::Release when done.
    std::vector<T> ToTempArray() const {
        std::vector<T> array = TempArray<T>::Obtain(count_);
        std::copy(begin(), end(), array.begin());
        return array;
    }
    std::vector<T> ToList() const { return ToArray(); }
    std::shared_ptr<PooledEnumerator<T>> GetEnumerator() const { return PooledEnumerator<T>::Obtain(*this); }

private:
    FastList() : items_(DEFAULT_CAPACITY) {}

    struct PoolState {
        PoolState() { lists.reserve(1024); }
        std::mutex mutex;
        std::vector<Ptr> lists;
    };
    // Never destroyed: lists released while the process's statics go (a component destroyed at
    // exit) still find their pool.
    static PoolState& Pool() {
        static PoolState& pool = *new PoolState();
        return pool;
    }

    void CheckIndex(int index) const {
        if (index < 0 || index >= count_) throw IndexOutOfRangeError("index");
    }
    void InsertRange(int index, const T* items, int length) {
        if (index < 0 || index > count_) throw ArgumentOutOfRangeError("index");
        if (length == 0) return;
        if (items >= data() && items < data() + Capacity()) {
            std::vector<T> copy(items, items + length);  // inserting the list into itself
            InsertRange(index, copy.data(), length);
            return;
        }
        EnsureCapacity(count_ + length);
        std::move_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + length);
        std::copy(items, items + length, items_.begin() + index);
        count_ += length;
    }

    std::vector<T> items_;
    int count_ = 0;
    bool inPool_ = false;
    std::mutex lock_;
};

}  // namespace Brindlecove::VoIP
