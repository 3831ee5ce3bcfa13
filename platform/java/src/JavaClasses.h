#pragma once
// The built-in classes of our Java side.

#include <memory>

#include "java/Java.h"

namespace java {

inline constexpr const char* WexoSQLiteBridgeClassName = "com.wexo.sqlite.WexoSQLiteBridge";
std::shared_ptr<JavaClass> MakeWexoSQLiteBridge();

}  // namespace java
