#pragma once
// Loading an engine scene for the scripts.

#include <string>

class SceneUtils {
public:
    SceneUtils() = delete;
    // Loads the named scene in place of the current one.
    static void LoadScene(const std::string& scneneName);
};
