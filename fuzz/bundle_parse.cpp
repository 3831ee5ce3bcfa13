// Fuzz target for downloaded content: the protective header followed by an asset-bundle
// container (every asset decoded), version files and manifests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "hotupdate/morvane/BuildVersions.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Manifest.h"

// The first byte modulo 3 picks the reader and the rest is its input: a first byte of 7 gives 7 %
// 3 = 1, the version reader. A reader may refuse its input with the exceptions caught here;
// another type would escape and end the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        engine::Debug::SetConsoleOutput(false);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::string_view bytes(input);
            // The header is optional: without one the container reader gets the bytes from their
            // start. remove_prefix needs a length no greater than the view's size, so this relies
            // on the parser's bounds.
            if (auto header = morvane::ParseBundleHeader(bytes)) bytes.remove_prefix(static_cast<std::size_t>(header->length));
            try {
                auto bundle = engine::AssetBundle::LoadFromMemory(std::string(bytes));
                for (auto& name : bundle->GetAllAssetNames()) {
                    // Caught per asset, so one that fails to decode does not keep the later ones
                    // from being tried.
                    try {
                        bundle->LoadAsset(name);
                    } catch (const engine::AssetBundleError&) {
                    }
                }
                bundle->Unload(true);
            } catch (const engine::AssetBundleError&) {
            }
            break;
        }
        case 1:
            try {
                morvane::BuildVersions::FromJson(input);
            } catch (const std::exception&) {
            }
            break;
        case 2:
            try {
                auto m = morvane::Manifest::FromJson(input, "Fuzz");
                for (auto& b : m->bundles) m->GetBundleWithDependencies(b);
                // Merging a manifest with itself makes every bundle name a duplicate.
                auto merged = morvane::Manifest::Merge({m, m});
                (void)merged;
            } catch (const std::exception&) {
            }
            break;
    }
    return 0;
}
