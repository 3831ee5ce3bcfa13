#include "sdk/SDKMgr.h"

#include <memory>

#include "core/NativeModule.h"
#include "core/RadavClient.h"

// Built whole by the platform-bridges work: only the members the scripts call so far.

namespace {

std::shared_ptr<NativeModule> RegisteredNativeModule() {
    RadavClient* root = RadavClient::Instance();
    return root ? root->FindModule<NativeModule>("NativeModule") : nullptr;
}

}  // namespace

void SDKMgr::RegisterOperateType(const std::string& type, const std::string& id) {
    if (auto native = RegisteredNativeModule()) native->RegisterOperationType(type, id);
}

void SDKMgr::RemoveOperateType(const std::string& type, const std::string& id) {
    if (auto native = RegisteredNativeModule()) native->RemoveOperationType(type, id);
}
