#pragma once
// The platform as the app's reports name it: "Android", "iOS", "Mac OS", "Windows", "Linux",
// "WebGL", or "unknown"; the editor is named after the desktop it was built for.

#include <string>

std::string PlatformLabel();
