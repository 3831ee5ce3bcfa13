// Version files, manifests, bundle names, the protective header and the group records.

#include <gtest/gtest.h>

#include <string>

#include "hotupdate/morvane/BuildVersions.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/GroupInfo.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Versions.h"
#include "morvane_support/morvane_fixture.h"

using namespace morvane;

namespace {

// Exercises the update module's file formats without any transfers: name rules, the bundle header,
// version files, manifests with their merging, and group records. Inputs are mostly inline JSON,
// either parsed directly or written below the fixture's temporary root and loaded back through the
// same functions the module uses. Tests built on the fixture get a started engine and a captured
// log, while the others call functions that need neither. Log checks search everything captured
// since the last ClearLog, so loops over bad inputs clear it before each case.
class MorvaneFiles : public morvane_test::EngineFixture {};

// Names that pass are later joined to a folder, so the rule is that no accepted name can lead out
// of it. Subfolders are fine, but absolute paths, backslashes, colons and every ".." are refused.
// The ".." test is on the text, not on path segments: "a..b" would stay inside the folder and is
// still refused.
TEST(MorvaneNames, UnsafeNamesAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"main_0123.ab", true},       {"ui/main.ab_H", true},   {"versions.json", true},
        {"", false},                  {"/etc/passwd", false},   {"../x", false},
        {"a/../../x", false},         {"a..b", false},          {"a\\b", false},
        {"c:x", false},               {"sub/dir/file", true},
    };
    for (auto& c : cases) EXPECT_EQ(IsSafeName(c.name), c.safe) << c.name;
    // The length of 3 keeps the NUL inside the string. Built from the literal alone it would end
    // after "a", and the case would test an ordinary name.
    EXPECT_FALSE(IsSafeName(std::string("a\0b", 3)));
    EXPECT_EQ(JoinInside("/data/Bundles", "x.ab").value_or(""), "/data/Bundles/x.ab");
    EXPECT_FALSE(JoinInside("/data/Bundles", "../x").has_value());
}

// With an extension, the folder and the last suffix are dropped before the hash and extension go
// on: "a/b/c.d.e" with hash "1" and ".x" becomes "c.d", then "c.d_1.x". The rows whose result
// keeps the folder append only an underscore and the hash to the whole name, as in "ui/main.ab_H".
TEST(MorvaneNames, BundleFileNames) {
    struct Case {
        const char* name;
        const char* hash;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"ui/main.ab", "H", ".ab", "main_H.ab"},
        {"ui/main.ab", "H", "", "ui/main.ab_H"},
        {"plain", "abc", ".ab", "plain_abc.ab"},
        {"a/b/c.d.e", "1", ".x", "c.d_1.x"},
        {"noext", "h", "", "noext_h"},
    };
    for (auto& c : cases) EXPECT_EQ(BundleFileName(c.name, c.hash, c.ext), c.expected) << c.name;
}

// The trailing hash part is dropped in each case. A middle part such as "Auto" survives only when
// the flag is true, and then in lower case; "Main_abc.bundle" has no middle part, so the flag
// makes no difference to it.
TEST(MorvaneNames, PackedManifestAssetNames) {
    EXPECT_EQ(PackedManifestAssetName("Main_abc.bundle", false), "Assets/Main.json");
    EXPECT_EQ(PackedManifestAssetName("Main_Auto_abc.bundle", true), "Assets/Main_auto.json");
    EXPECT_EQ(PackedManifestAssetName("Main_abc.bundle", true), "Assets/Main.json");
    EXPECT_EQ(PackedManifestAssetName("Main_Auto_abc.bundle", false), "Assets/Main.json");
}

// Each prefix byte holds seven bits of the length, so the byte count steps up at 128 (2^7) and
// 16384 (2^14), and the cases sit on both sides of those steps. The total is prefix, hash and 12
// more bytes for size and reserved: a 32-character hash gives 1 + 32 + 12 = 45.
TEST(MorvaneHeader, LengthPrefixAtTheVarintBoundary) {
    struct Case {
        std::size_t length;
        std::size_t prefixBytes;
    } cases[] = {{0, 1}, {32, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}};
    for (auto& c : cases) {
        std::string hash(c.length, 'a');
        auto encoded = EncodeBundleHeader(hash, 1234, 7);
        EXPECT_EQ(encoded.size(), c.prefixBytes + c.length + 12) << c.length;
        EXPECT_EQ(BundleHeaderLength(c.length), encoded.size());
        // Bytes after the header must not disturb the parser, because in a real file the bundle
        // data follows directly. The parsed length is therefore the offset at which that data
        // starts.
        auto parsed = ParseBundleHeader(encoded + "DATA");
        ASSERT_TRUE(parsed) << c.length;
        EXPECT_EQ(parsed->hash, hash);
        EXPECT_EQ(parsed->size, 1234);
        EXPECT_EQ(parsed->reserved, 7);
        EXPECT_EQ(parsed->length, encoded.size());
    }
    EXPECT_EQ(Encode7BitLength(127), std::string("\x7f"));
    // The low seven bits of 128 are zero, so the first byte is just the continuation bit, 0x80,
    // and the second carries the remaining 1.
    EXPECT_EQ(Encode7BitLength(128), std::string("\x80\x01", 2));
}

TEST(MorvaneHeader, MalformedHeadersAreRefused) {
    // This header is 45 bytes long. Cutting one byte damages the last field, while keeping ten
    // leaves the prefix and only nine of the 32 hash characters.
    auto good = EncodeBundleHeader(std::string(32, 'f'), 10);
    // The encoder accepts a negative size, so these bytes are well formed and only the parser's
    // check of the value can refuse them.
    std::string negative = EncodeBundleHeader("h", -1);
    struct Case {
        std::string bytes;
        const char* what;
    } cases[] = {
        {"", "empty"},
        {std::string("\x80", 1), "prefix never ends"},
        {std::string("\xff\xff\xff\xff\xff\x01", 6), "prefix too long"},
        {good.substr(0, good.size() - 1), "truncated reserved"},
        {good.substr(0, 10), "truncated hash"},
        {negative, "negative size"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseBundleHeader(c.bytes, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST_F(MorvaneFiles, VersionFileLoadCases) {
    // Not a .json path: empty plus the error log.
    auto notJson = BuildVersions::Load(root_ + "/versions.txt");
    EXPECT_TRUE(notJson.empty());
    // The file does not exist either, yet the message is about the suffix, so the suffix is
    // checked before the disk is touched. A missing .json file, below, logs nothing.
    EXPECT_TRUE(Logged("LoadScriptableObjectWithJson error: " + root_ + "/versions.txt is not json file, please check it."));
    // Missing: empty, silently.
    ClearLog();
    EXPECT_TRUE(BuildVersions::Load(root_ + "/missing.json").empty());
    EXPECT_TRUE(LogLines().empty());
    // Duplicate names: both kept, the lookup keeps the last.
    WriteFileAtomic(root_ + "/v.json",
                    R"({"timestamp":5,"data":[{"name":"A","file":"a1.json","size":1,"hash":"x"},{"name":"A","file":"a2.json","size":2,"hash":"y"}],
                        "childData":[{"name":"A_1","file":"c1.json","build":"A","groupName":"G"},{"name":"B_1","file":"c2.json","build":"B"},
                                     {"name":"A_2","file":"c3.json","build":"A","groupName":"Auto"}]})");
    auto v = BuildVersions::Load(root_ + "/v.json");
    ASSERT_EQ(v.data.size(), 2u);
    EXPECT_EQ(v.Get("A")->file, "a2.json");
    EXPECT_EQ(v.timestamp, 5);
    // B occurs only in childData, so builds are gathered from the children as well. A has two
    // children but is listed once, in order of first appearance.
    EXPECT_EQ(v.GetBuilds(), (std::vector<std::string>{"A", "B"}));
    auto children = v.GetChildBuildVersions("A");
    // Children keep their order in the file and B_1 is skipped, which makes A_2, the "Auto" one,
    // the entry at index 1.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].groupName, "Auto");
    // Round trip keeps every member.
    WriteFileAtomic(root_ + "/w.json", v.ToJson());
    auto w = BuildVersions::Load(root_ + "/w.json");
    EXPECT_EQ(w.data, v.data);
    EXPECT_EQ(w.childData, v.childData);
}

// One bad member discards the whole file: a wrong type, a name that leaves the folder or a
// negative offset gives the same empty result as text that is not JSON. Unlike a missing file,
// such contents are logged.
TEST_F(MorvaneFiles, VersionFilesWithBadContentsLoadEmpty) {
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"timestamp":"five"})",
        R"({"data":[{"name":"A","file":"../../etc/passwd","size":1}]})",
        R"({"streamingAssets":[{"name":"/abs.ab","offset":0}]})",
        R"({"data":[{"name":"A","file":"C:evil"}]})",
        R"({"streamingAssets":[{"name":"a.ab","offset":-4}]})",
    };
    for (auto* text : bad) {
        // Without this, the message from the previous case would satisfy the log check below.
        ClearLog();
        WriteFileAtomic(root_ + "/bad.json", text);
        EXPECT_TRUE(BuildVersions::Load(root_ + "/bad.json").empty()) << text;
        EXPECT_TRUE(Logged("Failed to load version file")) << text;
    }
}

// Three bundles whose dependencies overlap: ui/main.ab needs icons and data, and icons needs data
// too. "dir", "bundle" and "deps" are positions in the dirs and bundles lists, while "resId" holds
// asset ids. An asset's path is its folder plus its name, so asset 2 is
// "Assets/UI/Icons/Star.tex". The last argument becomes the manifest's name.
std::shared_ptr<Manifest> SampleManifest() {
    return Manifest::FromJson(R"({
      "groupName":"Main","bundleExtension":".ab","version":3,
      "dirs":["Assets/UI","Assets/UI/Icons","Assets/Data"],
      "assets":[{"id":1,"dir":0,"name":"Main.prefab.json","bundle":0},
                {"id":2,"dir":1,"name":"Star.tex","bundle":1},
                {"id":3,"dir":2,"name":"Cards.asset.json","bundle":2}],
      "bundles":[{"id":0,"name":"ui/main.ab","size":10,"hash":"h0","deps":[1,2],"groupName":"Auto"},
                 {"id":1,"name":"ui/icons.ab","size":20,"hash":"h1","deps":[2],"groupName":"Auto"},
                 {"id":2,"name":"data.ab","size":30,"hash":"h2","deps":[],"groupName":"Extra"}],
      "groups":[{"groupName":"Auto","resId":[1]},{"groupName":"Extra","resId":[3]}]})",
                              "Main");
}

TEST_F(MorvaneFiles, ManifestLookups) {
    auto m = SampleManifest();
    // The file name is not in the JSON; it is built from name, hash and the manifest's extension:
    // "ui/main.ab" with "h0" and ".ab" gives "main_h0.ab".
    EXPECT_EQ(m->GetBundle("ui/main.ab")->file, "main_h0.ab");
    // The same lookup takes either a bundle name or the path of an asset inside the bundle.
    EXPECT_EQ(m->GetBundle("Assets/UI/Icons/Star.tex")->name, "ui/icons.ab");
    EXPECT_EQ(m->GetAsset("Assets/Data/Cards.asset.json")->id, 3);
    EXPECT_EQ(m->GetAssetById(2)->path, "Assets/UI/Icons/Star.tex");
    EXPECT_TRUE(m->Contains("Assets/UI/Main.prefab.json"));
    EXPECT_FALSE(m->Contains("Assets/UI"));
    // A folder stands for every asset below it, its parents included.
    EXPECT_TRUE(m->IsDirectory("Assets/UI"));
    // "Assets" is not in the dirs list; it is known only as the parent of folders that are.
    EXPECT_TRUE(m->IsDirectory("Assets"));
    EXPECT_EQ(m->GetAssetsWithDirectory("Assets/UI"), (std::vector<std::string>{"Assets/UI/Main.prefab.json", "Assets/UI/Icons/Star.tex"}));
    EXPECT_EQ(m->GetAssetsWithDirectory("Assets").size(), 3u);
    // Direct dependencies in order; a group's bundles include what they depend on, each once.
    auto deps = m->GetDependencies(*m->GetBundle("ui/main.ab"));
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0]->name, "ui/icons.ab");
    auto group = m->GetBundlesByGroup("Auto");
    // The group names only asset 1, in ui/main.ab. Its dependencies bring in the other two, and
    // data.ab counts once although it is reached directly and through icons, and although its own
    // groupName is "Extra".
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[0]->name, "ui/main.ab");
    EXPECT_EQ(m->GetAssetsByGroup("Extra").at(0)->id, 3);
    EXPECT_TRUE(m->GetBundlesByGroup("None").empty());
    EXPECT_EQ(m->GetBundle("ui/main.ab")->manifest, "Main");
}

TEST_F(MorvaneFiles, ManifestAliasesAndConflicts) {
    // The hook is static and shared by every manifest, so the fixture clears it between tests. It
    // returns the file name up to its first dot: in "A/Same.txt" the slash is at 1 and the dot at
    // 6, so four characters from position 2 give "Same".
    Manifest::customAlias = [](const std::string& path) {
        auto slash = path.find_last_of('/');
        auto dot = path.find('.', slash);
        return path.substr(slash + 1, dot - slash - 1);
    };
    auto m = Manifest::FromJson(R"({"dirs":["A","B"],"bundles":[{"name":"x"}],
        "assets":[{"id":1,"dir":0,"name":"Same.txt","bundle":0},{"id":2,"dir":1,"name":"Same.txt","bundle":0}]})",
                                "M");
    // Both assets yield the alias "Same". The first one keeps it and the second is only logged, so
    // the order of the assets decides what an alias means.
    EXPECT_EQ(m->ResolvePath("Same"), "A/Same.txt");
    EXPECT_TRUE(m->Contains("Same"));
    EXPECT_TRUE(Logged("B/Same.txt already exist A/Same.txt"));
}

// Each row breaks one rule: a bundle, folder or dependency index past the end of its list, a name
// that leaves the folder, a text where a number belongs, or a version of 2^32, which does not fit
// in 32 bits.
TEST_F(MorvaneFiles, ManifestsWithBadContentsAreRefused) {
    const char* bad[] = {
        R"({"dirs":["A"],"bundles":[],"assets":[{"id":1,"dir":0,"name":"x","bundle":0}]})",
        R"({"dirs":[],"bundles":[{"name":"b"}],"assets":[{"id":1,"dir":3,"name":"x","bundle":0}]})",
        R"({"bundles":[{"name":"b","deps":[5]}]})",
        R"({"bundles":[{"name":"../../evil","hash":"h"}]})",
        R"({"bundleExtension":"","bundles":[{"name":"/abs","hash":"h"}]})",
        R"({"bundles":[{"name":"b","size":"big"}]})",
        R"({"version":4294967296})",
    };
    for (auto* text : bad) {
        ClearLog();
        WriteFileAtomic(root_ + "/m.json", text);
        // Null means that the contents are unusable. A missing file gives a valid empty manifest
        // instead, as checked after the loop, so callers can tell the two apart.
        EXPECT_EQ(Manifest::LoadFromJsonFile(root_ + "/m.json"), nullptr) << text;
        EXPECT_TRUE(Logged("Failed to load manifest")) << text;
    }
    // A missing file is an empty manifest named after the file.
    auto empty = Manifest::LoadFromJsonFile(root_ + "/Absent_v1.json");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "Absent_v1");
    EXPECT_TRUE(empty->bundles.empty());
}

TEST_F(MorvaneFiles, DependencyCyclesEnd) {
    auto m = Manifest::FromJson(R"({"dirs":["A"],"bundles":[{"name":"a","deps":[1]},{"name":"b","deps":[0]}],
        "assets":[{"id":1,"dir":0,"name":"x","bundle":0}],"groups":[{"groupName":"G","resId":[1]}]})",
                                "M");
    // Each bundle depends on the other, so the walk has to remember what it has visited or it
    // would never end. These queries accept the cycle and return both bundles once.
    EXPECT_EQ(m->GetBundleWithDependencies(m->GetBundle("a")).size(), 2u);
    EXPECT_EQ(m->GetBundlesByGroup("G").size(), 2u);
}

// Indices have a meaning only within their own manifest: e.ab's dependency 1 is common.ab in the
// second child, but position 1 in the first child is a.ab. The merge must therefore translate
// every folder, bundle and dependency index while it joins the lists, or e.ab would silently
// depend on the wrong bundle.
TEST_F(MorvaneFiles, SplitMergeJoinsListsOnceAndRemapsIndices) {
    auto autoChild = Manifest::FromJson(R"({"groupName":"Auto","bundleExtension":".ab","version":2,
        "binaryVersion":{"name":"bin","file":"f","size":1,"hash":"b"},
        "dirs":["Assets/A","Assets/Common"],
        "bundles":[{"id":0,"name":"common.ab","hash":"c"},{"id":1,"name":"a.ab","hash":"a","deps":[0]}],
        "assets":[{"id":10,"dir":1,"name":"c.txt","bundle":0},{"id":11,"dir":0,"name":"a.txt","bundle":1}],
        "groups":[{"groupName":"Auto","resId":[11]}]})",
                                        "Main_Auto");
    auto extra = Manifest::FromJson(R"({"groupName":"Extra","bundleExtension":".other","version":5,
        "dirs":["Assets/Common","Assets/E"],
        "bundles":[{"id":0,"name":"e.ab","hash":"e","deps":[1]},{"id":1,"name":"common.ab","hash":"c"}],
        "assets":[{"id":12,"dir":1,"name":"e.txt","bundle":0},{"id":10,"dir":0,"name":"c.txt","bundle":1}],
        "groups":[{"groupName":"Extra","resId":[12]},{"groupName":"Auto","resId":[11,10]}]})",
                                    "Main_Extra");
    auto merged = Manifest::Merge({autoChild, extra});
    // The version is the largest of the children's, 2 and 5, whereas the extension and
    // binaryVersion are taken from the first child.
    EXPECT_EQ(merged->version, 5);
    EXPECT_EQ(merged->bundleExtension, ".ab");
    EXPECT_EQ(merged->binaryVersion.name, "bin");
    // "Assets/Common" is in both children and kept once, so the second child's folder 0 becomes 1
    // and its folder 1 becomes 2.
    EXPECT_EQ(merged->dirs, (std::vector<std::string>{"Assets/A", "Assets/Common", "Assets/E"}));
    ASSERT_EQ(merged->bundles.size(), 3u);
    EXPECT_EQ(merged->assets.size(), 3u);
    // e.ab's dependency now points at the one common.ab.
    auto e = merged->GetBundle("e.ab");
    ASSERT_EQ(merged->GetDependencies(*e).size(), 1u);
    EXPECT_EQ(merged->GetDependencies(*e)[0]->name, "common.ab");
    EXPECT_EQ(merged->GetBundle("Assets/E/e.txt")->name, "e.ab");
    EXPECT_EQ(merged->GetBundle("Assets/Common/c.txt")->name, "common.ab");
    ASSERT_EQ(merged->groups.size(), 2u);
    // Groups of the same name are joined: [11] followed by [11,10] gives [11,10], without
    // repeating 11.
    EXPECT_EQ(merged->groups[0].resId, (std::vector<std::int32_t>{11, 10}));
    EXPECT_EQ(merged->GetBundlesByGroup("Extra").size(), 2u);
}

// Split manifests merged through the version file: the "Auto" child's lists come first, while
// binaryVersion and bundleExtension come from the child listed first (or, when its file is
// missing, the next one listed).
TEST_F(MorvaneFiles, SplitManifestsMergeAutoFirstWithTheFirstListedChildsHeader) {
    // Each child has its own extension, binaryVersion, version and folder, so the merged result
    // shows which child every value came from.
    WriteFileAtomic(bundlesDir_ + "/Main_Extra.json", R"({"groupName":"Extra","bundleExtension":".x","version":3,
        "binaryVersion":{"name":"extra-bin","file":"eb","size":1,"hash":"e"},"dirs":["Assets/E"],
        "bundles":[{"id":0,"name":"e.ab","hash":"e"}],"assets":[{"id":1,"dir":0,"name":"e.txt","bundle":0}]})");
    WriteFileAtomic(bundlesDir_ + "/Main_Auto.json", R"({"groupName":"Auto","bundleExtension":".ab","version":2,
        "binaryVersion":{"name":"auto-bin","file":"ab","size":1,"hash":"a"},"dirs":["Assets/A"],
        "bundles":[{"id":0,"name":"a.ab","hash":"a"}],"assets":[{"id":2,"dir":0,"name":"a.txt","bundle":0}]})");
    WriteFileAtomic(bundlesDir_ + "/Main_More.json", R"({"groupName":"More","bundleExtension":".more","version":1,
        "binaryVersion":{"name":"more-bin","file":"mb","size":1,"hash":"m"},"dirs":["Assets/M"],
        "bundles":[{"id":0,"name":"m.ab","hash":"m"}],"assets":[{"id":3,"dir":0,"name":"m.txt","bundle":0}]})");
    struct Case {
        const char* what;
        const char* firstListed;  // the file named by the first child entry
        const char* extension;
        const char* binaryVersion;
        int version;  // the largest child version
        std::vector<std::string> dirs;
    } cases[] = {
        {"first listed child present", "Main_Extra.json", ".x", "extra-bin", 3, {"Assets/A", "Assets/E", "Assets/M"}},
        {"first listed child missing", "Main_Gone.json", ".ab", "auto-bin", 2, {"Assets/A", "Assets/M"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = bundlesDir_ + "/versions.json";
        // Written anew for each case because the merge changes this same file. "data" starts
        // empty, so a "Main" entry read back afterwards can only have come from the merge.
        WriteFileAtomic(path, std::string(R"({"splitManifestEnabled":true,"data":[],"childData":[)") +
                                  R"({"name":"Main_Extra","file":")" + c.firstListed + R"(","build":"Main","groupName":"Extra"},)" +
                                  R"({"name":"Main_Auto","file":"Main_Auto.json","build":"Main","groupName":"Auto"},)" +
                                  R"({"name":"Main_More","file":"Main_More.json","build":"Main","groupName":"More"}]})");
        auto versions = BuildVersions::Load(path);
        Versions::MergeSplitManifests(versions, path);
        const BuildVersions written = BuildVersions::Load(path);
        const BuildVersion* entry = written.Get("Main");
        ASSERT_NE(entry, nullptr);
        auto merged = Manifest::LoadFromJsonFile(bundlesDir_ + "/" + entry->file);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->version, c.version);
        EXPECT_EQ(merged->bundleExtension, c.extension);
        EXPECT_EQ(merged->binaryVersion.name, c.binaryVersion);
        EXPECT_EQ(merged->dirs, c.dirs);
        // Every bundle file name follows the merged extension.
        EXPECT_EQ(merged->GetBundle("a.ab")->file, std::string("a_a") + c.extension);
    }
}

// The groups are held through pointers, so copying the list alone would leave both records sharing
// one group. Renaming it through the copy shows that Clone duplicates the groups themselves.
TEST(MorvaneGroups, CloneIsIndependentAndClearEmpties) {
    auto info = Scripts::GroupInfo::FromJson(nlohmann::json::parse(
        R"({"allGroup":[{"GroupName":"A","IsAutoDownload":true}],"preloadGroup":["A"],"preloadAsset":["x"],"isCompletePkg":true})"));
    auto copy = info->Clone();
    copy->allGroup[0]->GroupName = "B";
    copy->preloadGroup.push_back("C");
    EXPECT_EQ(info->allGroup[0]->GroupName, "A");
    EXPECT_EQ(info->preloadGroup.size(), 1u);
    EXPECT_TRUE(copy->isCompletePkg);
    info->Clear();
    EXPECT_TRUE(info->allGroup.empty() && info->preloadGroup.empty() && info->preloadAsset.empty());
    EXPECT_FALSE(info->isCompletePkg);
    EXPECT_EQ(copy->allGroup.size(), 1u);
    // A wrong type throws here, unlike the version file and manifest loaders above, which log and
    // return an empty or null result.
    EXPECT_THROW(Scripts::GroupInfo::FromJson(nlohmann::json::parse(R"({"allGroup":[{"GroupName":3}]})")), std::exception);
    auto back = Scripts::BackDownloadInfo::FromJson(nlohmann::json::parse(R"({"assetPaths":["a","b"]})"));
    EXPECT_EQ(back->assetPaths.size(), 2u);
}

}  // namespace
