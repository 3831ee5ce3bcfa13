// The free-space classes of our Java side answer from this machine: the files folder is the
// engine's persistent folder, the data folder the one holding it, and a volume is measured at
// the nearest existing folder of the path asked.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "engine/Engine.h"
#include "java/Java.h"
#include "java/LocalStorageSpace.h"

namespace {

namespace fs = std::filesystem;
using java::AndroidJavaClass;
using java::JavaType;
using java::JavaValue;
using java::LocalStorageSpace;

// Checks the Java-side storage classes against the real file system. The fixture builds a folder
// tree under the temporary folder and starts the engine with user/files as its persistent root.
// The tests then ask the Java classes for paths and sizes and compare them with that tree and with
// statvfs. Registered classes outlast a single test, so a test that removes one has to restore it
// itself.
class LocalStorageSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        root_ = fs::temp_directory_path() / ("radav-java-space-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "user" / "files");
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "user" / "files").string();
        config.temporaryRoot = (root_ / "cache").string();
        engine::Engine::Start(config);
    }
    void TearDown() override {
        engine::Engine::Shutdown();
        fs::remove_all(root_);
    }

    static std::vector<std::int64_t> Query(const std::string& path) {
        const AndroidJavaClass space(LocalStorageSpace::kSpaceClassName);
        const JavaValue answer = space.CallStaticBoxed("querySpaceBytes", std::array<JavaValue, 1>{path}, JavaType::LongArray);
        const auto longs = std::get<std::span<std::int64_t>>(answer);
        // The span does not own its elements, so they are copied into a vector before the answer
        // goes away.
        return {longs.begin(), longs.end()};
    }

    fs::path root_;
};

TEST_F(LocalStorageSpaceTest, TheFoldersAreThePersistentOneAndItsParent) {
    const AndroidJavaClass space(LocalStorageSpace::kSpaceClassName);
    EXPECT_EQ(space.CallStatic<std::string>("resolveDefaultPath"), (root_ / "user" / "files").string());
    const AndroidJavaClass environment(LocalStorageSpace::kEnvironmentClassName);
    const auto data = environment.CallStatic<std::optional<java::AndroidJavaObject>>("getDataDirectory");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->className(), LocalStorageSpace::kFileClassName);
    EXPECT_EQ(data->Call<std::string>("getAbsolutePath"), (root_ / "user").string());
}

TEST_F(LocalStorageSpaceTest, AVolumeIsMeasuredAtTheNearestExistingFolder) {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(root_.c_str(), &info), 0);
    // f_blocks counts units of f_frsize. Both are widened before multiplying: 2,000,000 blocks of
    // 4096 bytes make 8,192,000,000, too much for 32 bits.
    const auto total = static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
    // The second path does not exist below root_, so the measurement has to climb from made.bin
    // past yet and not up to root_.
    for (const std::string& path : {(root_ / "user").string(), (root_ / "not" / "yet" / "made.bin").string(), std::string()}) {
        SCOPED_TRACE(path);
        const auto answer = Query(path);
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_GE(answer[0], 0);
        // The first value is the free space, which may change at any moment, so it is only bounded
        // by the total.
        EXPECT_LE(answer[0], answer[1]);
        if (!path.empty()) {
            EXPECT_EQ(answer[1], total);
        }
    }
    EXPECT_TRUE(Query("relative-name-that-is-not-there").empty()) << "no folder on the way exists";
}

TEST_F(LocalStorageSpaceTest, ATestClassReplacesTheMachinesUntilRestored) {
    // Registering null takes the class away, so making a handle for it throws.
    java::JavaRuntime::RegisterClass(LocalStorageSpace::kSpaceClassName, nullptr);
    EXPECT_THROW(AndroidJavaClass{LocalStorageSpace::kSpaceClassName}, java::JavaException);
    // TearDown does not do this; without it, later tests in the process would not find the class.
    LocalStorageSpace::Restore();
    EXPECT_EQ(Query((root_ / "user").string()).size(), 2u);
}

}  // namespace
