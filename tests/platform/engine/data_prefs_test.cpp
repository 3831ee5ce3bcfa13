// Preference store and protected storage: typed values, persistence across restarts, atomic
// replacement of the store file, and the owner-only file of the protected storage.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Preferences.h"
#include "engine/SecureStorage.h"

namespace fs = std::filesystem;
using engine::Preferences;
using engine::SecureStorage;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file, so callers that need the file to exist must check that separately.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole content in place. The stream closes on return, so the bytes are there for the
// next reader.
void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Gives each test its own folder and attaches both stores to files in it. The stores are static
// and shared by the process, so every test has to leave them closed.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        // mkdtemp overwrites the X's with a unique suffix, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/radav_prefs_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        Start();
    }
    void TearDown() override {
        // Closing comes before the folder is removed, because Close saves and needs the folder to
        // be there.
        Stop();
        fs::remove_all(root_);
        engine::Debug::SetConsoleOutput(true);
    }
    // What the engine does at start and at shutdown.
    void Start() {
        // Setting the path also loads the file, which replaces whatever the store held in memory.
        Preferences::SetStorePath(prefsFile());
        SecureStorage::SetStorePath(secureFile());
    }
    void Stop() {
        Preferences::Close();
        SecureStorage::Close();
    }
    // Imitates a new process: values that are still there afterwards have been through the file.
    void Restart() {
        Stop();
        Start();
    }
    fs::path prefsFile() const { return root_ / Preferences::kFileName; }
    fs::path secureFile() const { return root_ / SecureStorage::kFileName; }

    fs::path root_;
};

TEST_F(PrefsTest, TypedValuesAndDefaults) {
    EXPECT_EQ(Preferences::GetInt("missing"), 0);
    EXPECT_EQ(Preferences::GetInt("missing", -1), -1);
    EXPECT_EQ(Preferences::GetFloat("missing", 2.5f), 2.5f);
    EXPECT_EQ(Preferences::GetString("missing"), "");
    EXPECT_EQ(Preferences::GetString("missing", "en"), "en");
    EXPECT_FALSE(Preferences::HasKey("missing"));

    Preferences::SetInt("SvnVersionKey", 120);
    Preferences::SetFloat("volume", 0.75f);
    Preferences::SetString("SelectLanguage", "pt");
    EXPECT_EQ(Preferences::GetInt("SvnVersionKey"), 120);
    EXPECT_EQ(Preferences::GetFloat("volume"), 0.75f);
    EXPECT_EQ(Preferences::GetString("SelectLanguage"), "pt");

    // A key of another type reads as absent for the getter, but the key is there.
    EXPECT_EQ(Preferences::GetInt("SelectLanguage", 7), 7);
    // Types are not converted, not even from int to float: the stored 120 gives the caller's
    // default from both getters.
    EXPECT_EQ(Preferences::GetString("SvnVersionKey", "x"), "x");
    EXPECT_EQ(Preferences::GetFloat("SvnVersionKey", 1.0f), 1.0f);
    EXPECT_TRUE(Preferences::HasKey("SvnVersionKey"));

    // Replacing a value replaces its type too.
    Preferences::SetString("SvnVersionKey", "121");
    // The string "121" is not parsed as a number, and the old int 120 is gone.
    EXPECT_EQ(Preferences::GetInt("SvnVersionKey", -5), -5);
    EXPECT_EQ(Preferences::GetString("SvnVersionKey"), "121");

    Preferences::DeleteKey("volume");
    EXPECT_FALSE(Preferences::HasKey("volume"));
    Preferences::DeleteKey("volume");  // deleting an absent key is harmless
    Preferences::DeleteAll();
    EXPECT_FALSE(Preferences::HasKey("SvnVersionKey"));
    EXPECT_FALSE(Preferences::HasKey("SelectLanguage"));
}

TEST_F(PrefsTest, ValuesSurviveRestartExactly) {
    // The explicit length of 6 is needed, because a plain literal would end at the NUL after two
    // bytes.
    const std::string binary("\xff\xfe\x00raw", 6);  // not UTF-8, with a NUL byte
    const std::string unicode = "ol\xc3\xa1 \xe4\xb8\xad\xe6\x96\x87 \"quoted\"\n\ttab";
    Preferences::SetInt("min", std::numeric_limits<int>::min());
    Preferences::SetInt("max", std::numeric_limits<int>::max());
    // A third has no exact decimal form, so the equality check after the restart holds only if
    // enough digits are written to recover the same float.
    Preferences::SetFloat("third", 1.0f / 3.0f);
    Preferences::SetFloat("tiny", std::numeric_limits<float>::denorm_min());
    // JSON numbers cannot express infinity or NaN, so these two need another form in the file and
    // must still read back as floats.
    Preferences::SetFloat("inf", -std::numeric_limits<float>::infinity());
    Preferences::SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
    Preferences::SetString("unicode", unicode);
    Preferences::SetString("binary", binary);
    // Keys may hold arbitrary bytes just as values may, so they need the same encoding on the way
    // to the file.
    Preferences::SetString(binary, "key is bytes");
    Preferences::SetString("empty", "");
    Preferences::SetString("", "empty key");

    Restart();  // Close saves

    EXPECT_EQ(Preferences::GetInt("min"), std::numeric_limits<int>::min());
    EXPECT_EQ(Preferences::GetInt("max"), std::numeric_limits<int>::max());
    EXPECT_EQ(Preferences::GetFloat("third"), 1.0f / 3.0f);
    EXPECT_EQ(Preferences::GetFloat("tiny"), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(Preferences::GetFloat("inf"), -std::numeric_limits<float>::infinity());
    // NaN is unequal to itself, so a plain equality check would fail even on a correct value.
    EXPECT_TRUE(std::isnan(Preferences::GetFloat("nan")));
    EXPECT_EQ(Preferences::GetString("unicode"), unicode);
    EXPECT_EQ(Preferences::GetString("binary"), binary);
    EXPECT_EQ(Preferences::GetString(binary), "key is bytes");
    EXPECT_TRUE(Preferences::HasKey("empty"));
    EXPECT_EQ(Preferences::GetString("empty", "d"), "");
    EXPECT_EQ(Preferences::GetString(""), "empty key");

    // The file is JSON with typed values.
    auto doc = nlohmann::json::parse(ReadFile(prefsFile()));
    // Without this flag the test would pass if no entry matched and the checks inside the loop
    // never ran.
    bool foundMax = false;
    for (const auto& e : doc.at("entries")) {
        // The default covers entries without a plain "key" field, where at() would throw.
        if (e.value("key", "") == "max") {
            EXPECT_EQ(e.at("type"), "int");
            EXPECT_EQ(e.at("value"), std::numeric_limits<int>::max());
            foundMax = true;
        }
    }
    EXPECT_TRUE(foundMax);
}

TEST_F(PrefsTest, SaveWritesNowAndUnsavedChangesAreLostOnReload) {
    Preferences::SetInt("a", 1);
    EXPECT_TRUE(Preferences::Save());
    EXPECT_TRUE(fs::exists(prefsFile()));
    Preferences::SetInt("a", 2);
    Preferences::SetInt("b", 3);
    // Load drops the values in memory and reads the file again, so a goes back from 2 to 1 and b,
    // which was never saved, disappears.
    Preferences::Load();  // what a crash before the next save would leave
    EXPECT_EQ(Preferences::GetInt("a"), 1);
    EXPECT_FALSE(Preferences::HasKey("b"));
    // DeleteAll reaches the file at the next save.
    Preferences::DeleteAll();
    EXPECT_TRUE(Preferences::Save());
    Restart();
    EXPECT_FALSE(Preferences::HasKey("a"));
}

TEST_F(PrefsTest, NoStoreAttachedKeepsValuesInMemoryAndSaveReportsIt) {
    Stop();
    Preferences::SetInt("k", 5);
    EXPECT_EQ(Preferences::GetInt("k"), 5);
    // With no path attached there is nowhere to write, which is reported as false while the value
    // stays readable.
    EXPECT_FALSE(Preferences::Save());
    Start();  // attaching replaces memory with the file's content
    EXPECT_FALSE(Preferences::HasKey("k"));
}

// A crash between writing the temporary file and renaming it leaves a stray temporary file (whole
// or cut short) beside the old store: the old store must load, and the next save must succeed.
TEST_F(PrefsTest, StrayTemporaryFileAfterCrashLeavesOldStoreReadable) {
    Preferences::SetString("Account", "old");
    Preferences::SetInt("n", 1);
    ASSERT_TRUE(Preferences::Save());
    // Both contents come from real saves, so the cut and whole temporary files below look like
    // what an interrupted save would leave.
    const std::string oldContent = ReadFile(prefsFile());

    fs::path tmp = prefsFile();
    tmp += ".tmp";
    Preferences::SetString("Account", "new");
    Preferences::SetInt("n", 2);
    ASSERT_TRUE(Preferences::Save());
    const std::string newContent = ReadFile(prefsFile());
    // Put the old file back and leave the half-written new one as the temporary file.
    WriteFile(prefsFile(), oldContent);
    const struct {
        const char* what;
        std::string tmpContent;
    } crashes[] = {
        {"half-written temp", newContent.substr(0, newContent.size() / 2)},
        {"empty temp", ""},
        {"whole temp, not renamed", newContent},
    };
    for (const auto& c : crashes) {
        SCOPED_TRACE(c.what);
        // Stopping has to come first: Close saves the values in memory and would overwrite the old
        // file if it were restored earlier.
        Stop();
        WriteFile(prefsFile(), oldContent);
        WriteFile(tmp, c.tmpContent);
        Start();
        EXPECT_EQ(Preferences::GetString("Account"), "old");
        EXPECT_EQ(Preferences::GetInt("n"), 1);
        Preferences::SetInt("n", 3);
        EXPECT_TRUE(Preferences::Save());
        // A successful save must use up or replace the leftover, whatever it contained.
        EXPECT_FALSE(fs::exists(tmp));
        // Reads back from disk, so the checks that follow do not just see the values still in
        // memory.
        Preferences::Load();
        EXPECT_EQ(Preferences::GetInt("n"), 3);
        EXPECT_EQ(Preferences::GetString("Account"), "old");
        Preferences::SetInt("n", 1);
        ASSERT_TRUE(Preferences::Save());
    }
}

// A real crash: a child process saves two alternating stores in a loop and is killed at some
// point while doing so. Whatever instant the kill hit, the file on disk is one whole store.
TEST_F(PrefsTest, KilledWhileSavingLeavesAWholeStore) {
    // Each round waits for one more finished save before the kill (3, 4, then 5), which varies the
    // moment it strikes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The store is closed before the fork, so the parent has none attached while the child
        // writes the same file.
        Stop();
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            Preferences::SetStorePath(prefsFile());
            // Ten strings of 5000 characters make each save large enough to be caught halfway.
            // Each ends in the generation number, so a mix of two saves would show.
            const std::string big(5000, 'x');
            for (int i = 0;; ++i) {
                Preferences::SetInt("generation", i);
                for (int k = 0; k < 10; ++k) Preferences::SetString("filler" + std::to_string(k), big + std::to_string(i));
                // _exit leaves at once, without running the exit handlers and test framework code
                // copied from the parent.
                if (!Preferences::Save()) ::_exit(3);
                char b = 1;
                // The byte is sent only after Save has succeeded, so each byte the parent reads
                // stands for one complete store on disk.
                if (::write(pipefd[1], &b, 1) != 1) ::_exit(4);
            }
        }
        ::close(pipefd[1]);
        char buf[1];
        // The parent has closed its own write end, so if the child dies early, read returns 0 and
        // the test fails instead of waiting forever.
        for (int i = 0; i < 3 + round; ++i) ASSERT_EQ(::read(pipefd[0], buf, 1), 1);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipefd[0]);
        // Confirms that the signal ended the child, rather than one of its own exits with 3 or 4.
        ASSERT_TRUE(WIFSIGNALED(status));

        Start();
        int gen = Preferences::GetInt("generation", -1);
        // In round 0 three bytes were read, so generations 0, 1 and 2 were saved and the file
        // holds at least 2. It may hold a later one, since the child kept running until the kill.
        EXPECT_GE(gen, 2 + round);
        for (int k = 0; k < 10; ++k) {
            // Every filler must carry the same number as "generation", which proves the file comes
            // from a single save.
            EXPECT_EQ(Preferences::GetString("filler" + std::to_string(k)), std::string(5000, 'x') + std::to_string(gen));
        }
        EXPECT_FALSE(fs::exists(fs::path(prefsFile()).concat(".corrupt")));
    }
}

TEST_F(PrefsTest, UnreadableStoreIsMovedAsideNotOverwritten) {
    // The first text fails to parse. The other three are valid JSON that does not have the
    // expected shape or version, and they must be treated the same way.
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"truncated JSON", "{\"version\":1,\"entries\":[{\"key\":\"a\",\"type\":\"int\",\"val"},
        {"not an object", "[1,2,3]"},
        {"wrong version", R"({"version":99,"entries":[]})"},
        {"entries not an array", R"({"version":1,"entries":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stop();
        fs::path aside = prefsFile();
        aside += ".corrupt";
        // Removes the copy set aside in the previous case, so the comparison below can only match
        // a file moved in this one.
        fs::remove(aside);
        WriteFile(prefsFile(), c.content);
        std::string logged;
        // The handler holds a reference to logged, so it has to be removed before that string goes
        // out of scope at the end of the iteration.
        int hook = engine::Debug::AddMessageHandler(
            [&](engine::LogType, const std::string& m, const std::string&) { logged += m; });
        Start();
        engine::Debug::RemoveMessageHandler(hook);
        EXPECT_NE(logged.find(prefsFile().string()), std::string::npos) << logged;
        EXPECT_FALSE(Preferences::HasKey("a"));
        // The original bytes are kept exactly, so the data can still be recovered by hand after a
        // new store is saved in its place.
        EXPECT_EQ(ReadFile(aside), c.content);
        Preferences::SetInt("a", 1);
        EXPECT_TRUE(Preferences::Save());
    }
}

TEST_F(PrefsTest, BadEntriesAreSkippedGoodOnesKept) {
    Stop();
    // Each entry between the good ones breaks a different rule: 5000000000 is above the int
    // maximum of 2147483647, "4" is text under an int type, "vector" is no known type, one entry
    // has no key, "!!" is not base64, and the last is not an object.
    WriteFile(prefsFile(), R"({"version":1,"entries":[
        {"key":"good","type":"int","value":4},
        {"key":"big","type":"int","value":5000000000},
        {"key":"wrongtype","type":"int","value":"4"},
        {"key":"unknown","type":"vector","value":[1]},
        {"type":"int","value":1},
        {"key":"b64","type":"string","value_base64":"!!"},
        {"key":"f","type":"float","value":2.5},
        7
    ]})");
    Start();
    EXPECT_EQ(Preferences::GetInt("good"), 4);
    // This entry comes after the bad ones, so finding it shows that loading carries on past them.
    EXPECT_EQ(Preferences::GetFloat("f"), 2.5f);
    for (const char* k : {"big", "wrongtype", "unknown", "b64"}) EXPECT_FALSE(Preferences::HasKey(k)) << k;
}

TEST_F(PrefsTest, SaveFailureIsReportedAndChangesKept) {
    Stop();
    // The store's folder is a file: no save can succeed.
    fs::path blocker = root_ / "blocked";
    // A regular file used as a folder makes every open below it fail, even for root, whom
    // permission bits would not stop.
    WriteFile(blocker, "");
    Preferences::SetStorePath(blocker / "Preferences.json");
    Preferences::SetInt("kept", 9);
    EXPECT_FALSE(Preferences::Save());
    EXPECT_EQ(Preferences::GetInt("kept"), 9);
    // Detaches the impossible path before the normal files are attached again for TearDown.
    Preferences::Close();
    Start();
}

TEST_F(PrefsTest, SecureStorageIsOwnerOnlyAndSeparate) {
    // With a mask of 0 nothing is filtered from the mode asked for, so 0600 below must come from
    // the storage itself. The mask belongs to the whole process and is restored right after the
    // write.
    const mode_t oldMask = ::umask(0);  // the file mode must not depend on the process umask
    EXPECT_FALSE(SecureStorage::Get("Password").has_value());
    EXPECT_TRUE(SecureStorage::Set("Password", "s3cret"));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(secureFile().c_str(), &st), 0);
    // The mask 0777 drops the file type bits and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written at once, without an explicit save; not in the preference store.
    EXPECT_NE(ReadFile(secureFile()).find("s3cret"), std::string::npos);
    EXPECT_FALSE(Preferences::HasKey("Password"));
    // Makes sure the preference file exists, since searching a missing file would find nothing and
    // prove nothing.
    Preferences::Save();
    EXPECT_EQ(ReadFile(prefsFile()).find("s3cret"), std::string::npos);

    Restart();
    EXPECT_EQ(SecureStorage::Get("Password"), "s3cret");
    EXPECT_TRUE(SecureStorage::Has("Password"));
    EXPECT_TRUE(SecureStorage::Set("Token", "t"));
    EXPECT_TRUE(SecureStorage::Delete("Password"));
    Restart();
    EXPECT_FALSE(SecureStorage::Has("Password"));
    EXPECT_EQ(SecureStorage::Get("Token"), "t");
    EXPECT_TRUE(SecureStorage::DeleteAll());
    Restart();
    EXPECT_FALSE(SecureStorage::Has("Token"));
}

TEST_F(PrefsTest, SecureStorageNarrowsAWiderFileAndIgnoresStrayTemp) {
    ASSERT_TRUE(SecureStorage::Set("Password", "p"));
    Stop();
    ASSERT_EQ(::chmod(secureFile().c_str(), 0644), 0);
    fs::path tmp = secureFile();
    tmp += ".tmp";
    WriteFile(tmp, "{\"version\":1,\"entr");
    // A mode given when opening applies only to a newly created file, so reusing this one would
    // carry its 0666 over to the store.
    ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
    Start();
    struct stat st {};
    ASSERT_EQ(::stat(secureFile().c_str(), &st), 0);
    // Attaching alone narrows the file from 0644, before anything is written.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SecureStorage::Get("Password"), "p");
    // The next write replaces the stray temp file by a fresh owner-only one.
    ASSERT_TRUE(SecureStorage::Set("Password", "q"));
    ASSERT_EQ(::stat(secureFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tmp));
}

// The engine attaches both stores under its persistent root at start and saves them at
// shutdown: values written in one run are there in the next.
TEST_F(PrefsTest, ValuesPersistAcrossEngineRuns) {
    // Releases the fixture's files so that the engine can attach its own under a separate folder.
    Stop();
    engine::EngineConfig config;
    config.persistentRoot = (root_ / "engine").string();
    engine::Engine::Start(config);
    EXPECT_EQ(Preferences::StorePath(), fs::path(config.persistentRoot) / Preferences::kFileName);
    Preferences::SetInt("RunningKey", 1);
    Preferences::SetString("SelectLanguage", "es");
    ASSERT_TRUE(SecureStorage::Set("Password", "pw"));
    engine::Engine::Shutdown();  // no explicit Save
    // Shutdown saves first and then empties the memory, so the values found after the next start
    // must come from the files.
    EXPECT_FALSE(Preferences::HasKey("RunningKey"));  // nothing left in memory between runs
    EXPECT_FALSE(SecureStorage::Has("Password"));

    engine::Engine::Start(config);
    EXPECT_EQ(Preferences::GetInt("RunningKey"), 1);
    EXPECT_EQ(Preferences::GetString("SelectLanguage"), "es");
    EXPECT_EQ(SecureStorage::Get("Password"), "pw");
    Preferences::DeleteAll();
    // The deletion, too, reaches the file through the save at shutdown, with no explicit Save.
    engine::Engine::Shutdown();
    engine::Engine::Start(config);
    EXPECT_FALSE(Preferences::HasKey("SelectLanguage"));
    engine::Engine::Shutdown();
    // Puts back the state SetUp left, so that TearDown closes the fixture's own stores.
    engine::Debug::SetConsoleOutput(false);
    Start();
}

}  // namespace
