/*
 * Hands the scene name straight to the engine's scene manager.
 */
#include "core/SceneUtils.h"

#include "engine/Scene.h"

void SceneUtils::LoadScene(const std::string& scneneName) { engine::SceneManager::LoadScene(scneneName); }
