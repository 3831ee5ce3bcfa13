#pragma once
// One call on the app's SDK object (the activity's static "getSDkObj"), as the sign-in and
// billing bridges make it: the class handle and the object handle live for the call only and are
// released also when it throws. An empty SDK object throws java.lang.NullPointerException; a
// Java exception reaches the caller. Callers check the platform first.

#include <string>

#include "java/Java.h"

namespace sdkobject {

inline constexpr const char* kMainActivity = "com.lumbrook.nativetoolkit.MainActivity";

template <class... A>
void Call(const char* method, A&&... args) {
    java::AndroidJavaClass activity(kMainActivity);
    auto object = activity.CallStatic<std::optional<java::AndroidJavaObject>>("getSDkObj");
    if (!object) throw java::JavaException("java.lang.NullPointerException", std::string("getSDkObj() is null; cannot call ") + method);
    object->Call<void>(method, std::forward<A>(args)...);
}

}  // namespace sdkobject
