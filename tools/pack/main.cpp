// radav-pack: writes the built-in bundle tree and the content server tree from a pack
// description (docs/formats.md, "Pack descriptions").
//   radav-pack <description.json> [--built-in <streaming-assets folder>] [--server <folder>]
// --help prints the usage with every flag and its default and exits 0; a wrong command line
// exits 2, a description that cannot be read or packed exits 1.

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

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: radav-pack <description.json> [options]\n"
                 "  <description.json>  what to pack: the source folder, the streams, their bundles and groups\n"
                 "                      (docs/formats.md, \"Pack descriptions\"; required)\n"
                 "  --built-in DIR      write the package's built-in tree to DIR/Bundles (DIR: a streaming-assets\n"
                 "                      folder, the player's --streaming; default: not written)\n"
                 "  --server DIR        write the server tree (main/<platform>/, slots/<platform>/) to DIR, what\n"
                 "                      radav-devserver --content serves (default: not written)\n"
                 "  -h, --help          this help\n"
                 "Prints one line per bundle written: stream, name, file, length.\n");
}

int Usage(const std::string& wrong) {
    std::fprintf(stderr, "radav-pack: %s\n", wrong.c_str());
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string description;
    std::string builtIn;
    std::string server;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (flag == "--built-in" || flag == "--server") {
            if (i + 1 >= argc) return Usage(flag + " needs a folder");
            (flag == "--built-in" ? builtIn : server) = argv[++i];
        } else if (flag.rfind("-", 0) == 0) {
            return Usage("unknown option '" + flag + "'");
        } else if (!description.empty()) {
            return Usage("one description only, not also '" + flag + "'");
        } else {
            description = flag;
        }
    }
    if (description.empty()) return Usage("the pack description is required");
    try {
        auto options = radav::pack::LoadPackDescription(description);
        options.builtInDir = builtIn;
        options.serverDir = server;
        if (builtIn.empty() && server.empty()) {
            std::fprintf(stderr, "radav-pack: warning: neither --built-in nor --server given; nothing is written\n");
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
