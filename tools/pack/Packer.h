#pragma once
// The content packer: from a folder of scripts, templates and data it writes the built-in
// "Bundles/" tree (version file, manifests, bundles named "name_hash[ext]", optional protective
// headers, "data.bin" with offsets, split child manifests) and a server tree with the main
// stream under "main/<platform>/" and the slots stream under "slots/<platform>/".
//
// A stream may also carry its bundle-group configuration (which groups exist, which download
// by themselves after start-up, which the package needs before it runs): the packer writes it
// as the data object the version manager loads (the main stream's "GroupInfoConfig.asset", the
// slots stream's "SlotsGroupInfoConfig.asset", and for the main stream optionally the
// background-download list "BackDownloadConfig.asset"), in a bundle of the stream.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotupdate/morvane/BuildVersions.h"

namespace radav::pack {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackBundle {
    std::string name;                 // bundle name, e.g. "ui/main.ab"
    std::string group = "Auto";       // download group
    std::vector<std::string> assets;  // files below the source folder ("Assets/UI/Main.prefab.json")
    std::vector<std::string> deps;    // names of bundles of the same stream it depends on
    bool raw = false;                 // one file shipped as it is
    bool builtIn = true;              // shipped in the built-in folder (main stream only)
};

// One group of a stream's group configuration.
struct PackGroup {
    std::string name;
    bool autoDownload = false;  // downloaded in the background once the app runs
    bool preload = false;       // part of the package: downloaded by the update before the app runs
};

// A stream's bundle-group configuration. Every group the stream's bundles carry is listed in
// it: first the groups named here, in this order, then the others in the order of their first
// bundle, neither downloading by itself nor preloaded.
struct PackGroupConfig {
    std::vector<PackGroup> groups;
    std::vector<std::string> preloadAssets;  // asset paths (or folders) the package also needs
    bool completePackage = false;            // the package holds everything: nothing is preloaded
    // Main stream only: the asset paths of the background-download list; none: no list.
    std::optional<std::vector<std::string>> backDownload;
    // The bundle that carries the configuration: an existing bundle of the stream (its group
    // applies), or a new one in `group`. Empty: "config/groupinfo.ab" ("config/slotsgroupinfo.ab")
    // in the group "GroupConfig" ("SlotsGroupConfig").
    std::string bundle;
    std::string group;
};

struct PackStream {
    std::string manifest = "Main";  // manifest name (no "_"); the slots stream's is "SlotsBuild"
    std::vector<PackBundle> bundles;
    std::optional<PackGroupConfig> groupConfig = std::nullopt;  // none: the stream carries no configuration
};

struct PackOptions {
    std::string sourceDir;
    std::string builtInDir;  // streaming-assets folder: writes <builtInDir>/Bundles; empty: none
    std::string serverDir;   // server tree root; empty: none
    std::string platform = "Nonsupport";
    std::int64_t timestamp = 1;
    std::int64_t slotsTimestamp = 1;
    std::int32_t version = 1;
    std::string bundleExtension = ".ab";
    bool encryption = false;
    bool binary = false;
    bool packManifest = false;
    bool split = false;
    bool offline = false;
    bool bundleAutoUpdate = false;
    bool logEnabled = false;
    PackStream main;
    std::optional<PackStream> slots;
};

struct PackedBundle {
    std::string stream;      // "main" or "slots"
    std::string name;
    std::string file;        // stored file name
    std::int64_t size = 0;   // data bytes (container)
    std::string hash;        // MD5 of the data
    std::int64_t fileLength = 0;  // bytes of the file (with the protective header)
    bool raw = false;
    bool builtIn = false;
    std::uint64_t offset = 0;  // where the container starts in its built-in file
};

struct PackResult {
    std::vector<PackedBundle> bundles;
    morvane::BuildVersions mainVersions;
    morvane::BuildVersions slotsVersions;
    // manifest (or child manifest) name -> file name
    std::map<std::string, std::string> manifestFiles;

    const PackedBundle* Find(const std::string& name) const;
};

// Asset type from a file name: ".prefab.json" or ".prefab" template, ".asset.json" data object,
// ".anim.json" animation clip, ".tex" texture, ".wav" audio, ".video" video clip, ".bytes"
// bytes, anything else text.
std::uint8_t AssetTypeOf(const std::string& file);

// The group configuration of a stream (after validation) as the version manager reads it:
// asset path -> data object JSON. Throws PackError.
std::map<std::string, std::string> GroupConfigAssets(const PackStream& stream, bool slots);

// Writes the trees. Throws PackError.
PackResult Pack(const PackOptions& options);

// Reads a pack description (JSON, see docs/formats.md) into options. Throws PackError.
PackOptions LoadPackDescription(const std::string& path);

}  // namespace radav::pack
