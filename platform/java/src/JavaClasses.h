#pragma once
// The built-in classes of our Java side.

#include <memory>

#include "java/Java.h"

namespace java {

inline constexpr const char* WexoSQLiteBridgeClassName = "com.wexo.sqlite.WexoSQLiteBridge";
std::shared_ptr<JavaClass> MakeWexoSQLiteBridge();
// com.quorvenix.util.Util (QuorvenixUtil.h).
std::shared_ptr<JavaClass> MakeQuorvenixUtil();

inline constexpr const char* NativeToolKitCtrClassName = "com.lumbrook.nativetoolkit.NativeToolKitCtr";
std::shared_ptr<JavaClass> MakeNativeToolKitCtr();

// com.wexo.collect.RuRidevadiz (RuRidevadizCollect.h).
std::shared_ptr<JavaClass> MakeRuRidevadizCollect();

}  // namespace java
