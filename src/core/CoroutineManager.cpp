#include "core/CoroutineManager.h"

namespace Corlanix {

std::shared_ptr<engine::Coroutine> CoroutineManager::AddCoroutine(engine::Routine routine) {
    return Instance()->StartCoroutine(std::move(routine));
}

void CoroutineManager::StopAllCoroutine() {
    // Without a live instance there is nothing running to stop (and nothing is created).
    if (IsValid()) Instance()->StopAllCoroutines();
}

}  // namespace Corlanix
