#pragma once
// The built-in classes of our Java side.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "java/Java.h"

namespace java {

inline constexpr const char* WexoSQLiteBridgeClassName = "com.wexo.sqlite.WexoSQLiteBridge";
std::shared_ptr<JavaClass> MakeWexoSQLiteBridge();

// The app's classes (java/AndroidApp.h), by Java name.
std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> MakeAppClasses();

// com.wexo.collect.RuRidevadiz (RuRidevadizCollect.h).
std::shared_ptr<JavaClass> MakeRuRidevadizCollect();

// The free-space classes of the telemetry file service (LocalStorageSpace.h), by Java name.
std::vector<std::pair<std::string, std::shared_ptr<JavaClass>>> MakeLocalStorageClasses();

}  // namespace java
