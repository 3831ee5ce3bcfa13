// The development helpers: zip round trips and refusals, stopwatches, the layout-node record
// and template paths.

#include <zip.h>

#include <filesystem>

#include "core/DevHelpers.h"
#include "core/ZipUtils.h"
#include "java/Java.h"
#include "java/NativeToolKitCtr.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::ReadFile;
using coretest::WriteFile;
namespace fs = std::filesystem;

// Fixes the reported free space at 2^40 bytes (1 TiB), so that extraction's space check doesn't
// depend on the machine's disk. TearDown removes the override, which would otherwise reach later
// tests.
class DevHelpersTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
        java::NativeToolKitCtr::SetFreeDiskSpace(std::int64_t{1} << 40);
    }
    void TearDown() override {
        java::NativeToolKitCtr::SetFreeDiskSpace(std::nullopt);
        EngineEnv::TearDown();
    }
    // An archive made with libzip directly, with entries named as given.
    std::vector<std::uint8_t> Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string path = (root_ / "made.zip").string();
        int error = 0;
        // Each call reuses made.zip; truncating it keeps the entries of an earlier archive out of
        // the new one.
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (const auto& [name, data] : entries) {
            // libzip reads a buffer source only when the archive is closed, and the final 0 below
            // leaves freeing to the caller. The copy is therefore kept on the heap in kept_, where
            // its address stays valid as the vector grows.
            auto* copy = new std::string(data);
            zip_source_t* s = zip_source_buffer(z, copy->data(), copy->size(), 0);
            zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
            kept_.emplace_back(copy);
        }
        // Closing is what writes the archive, so the file can be read only after this.
        zip_close(z);
        const std::string bytes = ReadFile(path);
        return {bytes.begin(), bytes.end()};
    }
    std::vector<std::unique_ptr<std::string>> kept_;
};

TEST_F(DevHelpersTest, AFolderRoundTripsThroughAnArchiveWithoutMetaFiles) {
    const fs::path in = root_ / "in";
    WriteFile(in / "a.txt", "alpha");
    // The explicit length of 3 is needed because the data starts with a zero byte, which would
    // otherwise end the text at once.
    WriteFile(in / "sub" / "b.bin", std::string("\0\1\2", 3));
    WriteFile(in / "a.txt.meta", "skip");
    WriteFile(in / ".DS_Store", "skip");
    ZipUtils::CompressFileGZip(in.string(), (root_ / "out.zip").string());
    ASSERT_TRUE(fs::exists(root_ / "out.zip"));
    const fs::path out = root_ / "out";
    // A file already in the output folder must be overwritten, not kept or appended to.
    WriteFile(out / "a.txt", "old contents replaced");
    EXPECT_EQ(ZipUtils::DecompressFileGZip((root_ / "out.zip").string(), out.string()), 0);
    EXPECT_EQ(ReadFile(out / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(out / "sub" / "b.bin"), std::string("\0\1\2", 3));
    EXPECT_FALSE(fs::exists(out / "a.txt.meta"));
    EXPECT_FALSE(fs::exists(out / ".DS_Store"));

    // Here each file gets its own archive, named by its stem without its folder: sub/b.bin becomes
    // b.zip and later unpacks to b.bin directly under the output folder.
    ZipUtils::CompressFileGZipToMultiFile(in.string(), (root_ / "multi").string());
    EXPECT_TRUE(fs::exists(root_ / "multi" / "a.zip"));
    EXPECT_TRUE(fs::exists(root_ / "multi" / "b.zip"));
    EXPECT_EQ(ZipUtils::DecompressFileByDirGZip((root_ / "multi").string(), (root_ / "multi_out").string()), 0);
    EXPECT_EQ(ReadFile(root_ / "multi_out" / "b.bin"), std::string("\0\1\2", 3));
}

TEST_F(DevHelpersTest, ExtractionResults) {
    const auto good = Archive({{"dir\\file.txt", "x"}});
    struct Case {
        const char* name;
        std::int64_t freeBytes;
        std::vector<std::uint8_t> bytes;
        std::int32_t result;
    };
    // Extraction returns 0 for success, 1 for too little free space and 2 for an archive it can't
    // read or refuses. The space limit is inclusive: exactly kMinFreeBytes passes and one byte
    // less fails.
    const Case cases[] = {
        {"back-slashes read as folders", std::int64_t{1} << 40, good, 0},
        {"just under 100 MiB free", ZipUtils::kMinFreeBytes - 1, good, 1},
        {"exactly 100 MiB free", ZipUtils::kMinFreeBytes, good, 0},
        {"not an archive", std::int64_t{1} << 40, {'n', 'o', 'p', 'e'}, 2},
        {"an entry climbing out", std::int64_t{1} << 40, Archive({{"ok.txt", "1"}, {"../escaped.txt", "2"}}), 2},
        {"an absolute entry", std::int64_t{1} << 40, Archive({{"/abs.txt", "3"}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        java::NativeToolKitCtr::SetFreeDiskSpace(c.freeBytes);
        // Each case gets its own folder, so files from a successful case can't hide a failure in
        // another. An entry climbing one level up would land in root_/x, which is checked after
        // the loop.
        const fs::path out = root_ / "x" / c.name;
        EXPECT_EQ(ZipUtils::DecompressFileGZipBytes(c.bytes, out.string()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ReadFile(out / "dir" / "file.txt"), "x");
        } else {
            // ok.txt comes before the climbing entry in its archive, so its absence shows that the
            // names are checked before anything is written.
            EXPECT_FALSE(fs::exists(out / "ok.txt")) << "nothing of a refused archive is written";
        }
    }
    EXPECT_FALSE(fs::exists(root_ / "x" / "escaped.txt"));
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "outside the output folder"));
    // Without the override the call has to report the real free space, whose only predictable
    // property is being above zero.
    java::NativeToolKitCtr::SetFreeDiskSpace(std::nullopt);
    EXPECT_GT(java::AndroidJavaClass(java::NativeToolKitCtr::kClassName).CallStatic<std::int64_t>("GetFreeDiskSpace"), 0)
        << "measured on this machine";
}

TEST_F(DevHelpersTest, StopwatchesLogTheirNames) {
    StopwatchTime& watches = StopwatchTime::Instance();
    // The stopwatches sit in one shared instance, so any left by other code would upset the count
    // below.
    watches.Clear();
    auto& w = watches.Watch("load");
    EXPECT_TRUE(w.IsRunning());
    EXPECT_EQ(&watches.Watch("load", true), &w);
    // Recording under an unknown name adds a watch for it, which makes two with "load".
    watches.Recored("fresh", "first");
    EXPECT_EQ(watches.Count(), 2u);
    watches.Stop("load", "done");
    EXPECT_FALSE(w.IsRunning());
    // Stopping an unknown name logs one error instead of throwing.
    watches.Stop("nothing", "x");
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "Stopwatch load cost time: "));
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "ms log: done"));
    EXPECT_EQ(CountMessages(engine::LogType::Error, "No found stopwatch type: nothing"), 1);
    watches.Clear();
}

TEST_F(DevHelpersTest, TheNodeRecordKeepsItsFirstMapsAndTemplatePathsStopAtTheRoot) {
    auto root = engine::GameObject::Create("Root");
    auto a = engine::GameObject::Create("A", root.get());
    auto b = engine::GameObject::Create("B", a.get());
    auto other = engine::GameObject::Create("Other");
    // The root object keeps the component; this plain pointer is valid only while root lives.
    PsdDataRecorder* record = root->AddComponent<PsdDataRecorder>().get();
    // The order of calls matters from here: looking up by node builds one map, which then holds
    // only A, while looking up by hash builds another later, when both records exist.
    record->RecordHashId(11, a.get());
    EXPECT_EQ(record->GetHashID(a.get()), 11);
    EXPECT_EQ(record->GetHashID(b.get()), -1);
    record->RecordHashId(12, b.get());
    EXPECT_EQ(record->GetHashID(b.get()), -1) << "the map was built at the first lookup";
    EXPECT_EQ(record->GetNode(12), b.get()) << "the other map is built now";
    // Removes the first of the two records, leaving one.
    record->ClearIndex(0);
    EXPECT_EQ(record->psdHashIDNodeList().size(), 1u);

    // The path leaves out the root's own name and joins the rest with slashes.
    EXPECT_EQ(PrefabHelper::GetPrefabNodePath(root.get(), b.get()), std::optional<std::string>("A/B"));
    // Other is not below root, so there is no path, which differs from an empty one.
    EXPECT_EQ(PrefabHelper::GetPrefabNodePath(root.get(), other.get()), std::nullopt);
    EXPECT_EQ(EditorConst::CSLanguageZipName(), "CSLanguage.zip");
}

}  // namespace
