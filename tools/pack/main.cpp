// radav-pack: writes the built-in bundle tree and the content server tree from a pack
// description.
//   radav-pack <description.json> [--built-in <streaming-assets folder>] [--server <folder>]

#include <cstdio>
#include <string>

#include "hotupdate/VersionManager.h"
#include "pack/Packer.h"

namespace {

// Content without a group configuration updates no group: say so, unless a bundle ships the
// configuration as a source file of its own.
void WarnWithoutGroupConfig(const radav::pack::PackStream& stream, const char* label, const char* configPath) {
    if (stream.groupConfig) return;
    for (auto& b : stream.bundles) {
        for (auto& a : b.assets) {
            if (a == configPath) return;
        }
    }
    std::fprintf(stderr, "radav-pack: warning: the %s stream has no group configuration (%s); an update downloads none of its groups\n",
                 label, configPath);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: radav-pack <description.json> [--built-in <folder>] [--server <folder>]\n");
        return 2;
    }
    try {
        auto options = radav::pack::LoadPackDescription(argv[1]);
        for (int i = 2; i + 1 < argc; i += 2) {
            std::string flag = argv[i];
            if (flag == "--built-in") options.builtInDir = argv[i + 1];
            else if (flag == "--server") options.serverDir = argv[i + 1];
            else {
                std::fprintf(stderr, "unknown option %s\n", flag.c_str());
                return 2;
            }
        }
        WarnWithoutGroupConfig(options.main, "main", VersionManager::GroupConfigPath);
        if (options.slots) WarnWithoutGroupConfig(*options.slots, "slots", VersionManager::SlotsGroupConfigPath);
        auto result = radav::pack::Pack(options);
        for (auto& b : result.bundles) std::printf("%s %s %s %lld\n", b.stream.c_str(), b.name.c_str(), b.file.c_str(), static_cast<long long>(b.fileLength));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-pack: %s\n", e.what());
        return 1;
    }
}
