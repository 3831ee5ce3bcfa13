#pragma once
// A member of a shared object handed to the scripts (a delegate field of a component, say): the
// script's handle shares the owner's ownership, so the member stays valid for as long as the
// script holds it, also after the owner is destroyed (the owner no longer uses it then). A
// getter that returned the member's plain address would leave the script a dangling handle.
//
//   .Property("onFinish", [](FrameAnimPlayer& p) { return lua::SharedMember(p, p.onFinish); })

#include <memory>
#include <type_traits>

namespace lua {

// The owner must be held by a std::shared_ptr (engine objects handed to scripts always are);
// std::bad_weak_ptr otherwise, which the binding turns into a script error.
template <class Owner, class M>
std::shared_ptr<M> SharedMember(Owner& owner, M& member) {
    return std::shared_ptr<M>(owner.shared_from_this(), &member);
}

}  // namespace lua
