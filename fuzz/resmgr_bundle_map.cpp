// Fuzz target for the resource manager's bundle map list ("AssetBundles", downloaded content)
// and the group configuration records read by the version manager.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "hotupdate/BundleMap.h"
#include "hotupdate/morvane/GroupInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Corlanix::YarrowhallU4AssetbundleConfig map;
        map.Build(text);
        for (auto& [name, bundle] : map.assetbundles.assetbundle) {
            (void)map.GetAssetsList(name);
            (void)map.IsBaseBundle(name);
            for (auto& a : bundle.assets) (void)map.GetAssetBundleName(a);
        }
    } catch (const std::runtime_error&) {
    }
    auto fields = nlohmann::json::parse(text, nullptr, false);
    if (!fields.is_discarded()) {
        try {
            auto info = morvane::Scripts::GroupInfo::FromJson(fields);
            if (info) (void)info->Clone();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
