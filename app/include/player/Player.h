#pragma once
// The player's own parts that do not depend on the app: its command line, the scripted trip to
// the background (pause and resume as a phone's engine reports them) and the process figures it
// prints (CPU time, resident memory).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"

namespace player {

struct Options {
    std::string root;
    std::map<std::string, std::string> folders;  // "persistent", "temporary", ... -> folder
    engine::RuntimePlatform platform = engine::RuntimePlatform::Android;
    int frames = -1;     // -1: until the app quits
    int pauseAt = -1;    // -1: no trip to the background
    int resumeAt = -1;
    bool manualClock = false;  // time moves one frame interval per frame (PacedClock)
    bool untilRun = false;     // quit after the frame in which the run state is ready
    bool bare = false;         // no root object: empty frames
    std::string versionUrl;    // --version-url as given ("" : the app's own address)
    // --log-level: the engine log's filter, set once the root object has set its own (a
    // development aid); none: the app's own filter stays.
    std::optional<engine::LogType> logLevel;
    std::string microphone;  // --microphone FILE.wav ("": no capture device, as on this machine)
    std::string speaker;     // --speaker FILE.wav ("": nothing is mixed)
};

// Reads the command line into options. Returns the empty text on success, otherwise what is
// wrong (for the user). help is set by --help or -h (the rest is then not read).
std::string ParseOptions(int argc, const char* const* argv, Options& options, bool& help);
// The usage line and one line per flag: what it does and its default.
void PrintUsage(std::FILE* out);

// The five app folders the engine gets, each absolute: a folder flag given relative is taken
// against workingFolder (the engine changes no folder, but the app builds addresses and file
// paths from these, and a relative one would be read as a host name or land elsewhere).
// The writable folders (persistent, temporary, data) are under --root, or under defaultBase
// without it; the built-in content (streaming, resources) comes from assets, with or without
// --root. A folder flag overrides its own folder either way.
struct Folders {
    std::string persistent;
    std::string temporary;
    std::string streaming;
    std::string data;
    std::string resources;
};
Folders ResolveFolders(const Options& options, const std::filesystem::path& defaultBase,
                       const std::filesystem::path& assets, const std::filesystem::path& workingFolder);

// What is wrong with the two content folders for a start of the app (the root object reads its
// settings and templates from resources, its built-in content from streaming): each must be a
// folder with something in it. The empty text when both are; otherwise one line naming the
// folder, what is wrong with it and the flag that sets it.
std::string CheckContentFolders(const Folders& folders);

// --microphone: the engine gets one capture device, named after the file, whose range is the
// file's rate; every capture on it hears the file's samples (its channels averaged) from the
// capture's start, at the capture's rate, as time passes, then silence. Needs a started engine.
// The empty text, or what is wrong with the file.
std::string UseMicrophoneFile(const std::string& path);
// --speaker: the rate of the file written (mono, 16-bit PCM) from what the audio sources play.
inline constexpr int kSpeakerFrequency = 48000;
// Writes the engine speaker's mix to `path` (beside it first, then renamed over it). The empty
// text, or what went wrong.
std::string WriteSpeakerFile(const std::string& path);

// The version-information address split as the app keeps its replacement address: the scheme,
// the host (with its port) and the path (no leading "/"; empty: the app's default path). The
// app adds its own query ("?channel=..."), so an address with a query or a fragment is refused,
// and so is a scheme other than http or https.
struct VersionAddress {
    std::string scheme;
    std::string host;
    std::string path;
};
// The empty text on success, otherwise what is wrong with url.
std::string ParseVersionUrl(const std::string& url, VersionAddress& out);
// How many version requests a stored --version-url serves (the app counts it down per request).
inline constexpr int kVersionUrlRequests = 1000000;

// The app's trip to the background: when frame pauseAt has ended, the app loses focus and then
// pauses (OnApplicationFocus false, OnApplicationPause true); the engine runs no frame while it
// is paused. After resumeAt - pauseAt frame intervals in the background it resumes and then
// gets the focus back (OnApplicationPause false, OnApplicationFocus true), and frames go on with
// frame pauseAt + 1. Needs 1 <= pauseAt < resumeAt. Lines about both moments go to report
// (when given). Main thread; the schedule must live while the engine runs frames.
class PauseSchedule {
public:
    PauseSchedule(engine::Engine& engine, int pauseAt, int resumeAt, std::FILE* report = nullptr);
    ~PauseSchedule();
    PauseSchedule(const PauseSchedule&) = delete;
    PauseSchedule& operator=(const PauseSchedule&) = delete;

    bool pausedOnce() const;
    bool resumed() const;

private:
    struct State;
    // Runs once per frame interval while the app is in the background (posted work still runs
    // then); brings the app back when its time away is over.
    static void Background(const std::shared_ptr<State>& s);

    std::shared_ptr<State> state_;
    int callbackId_ = 0;
};

// The player's manual clock: time moves only as the run loop asks (one frame interval per
// frame), so the waits of start-up (the splash, time-outs) take no real time. Between frames
// the player gives up the processor for `pause` of real time instead of waiting for the
// frame's moment, so that work done outside the frames (web transfers on their threads) goes
// on without thousands of empty frames spinning meanwhile.
class PacedClock final : public engine::Clock {
public:
    explicit PacedClock(std::chrono::microseconds pause = std::chrono::microseconds(200),
                        std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now());
    double Seconds() override { return clock_.Seconds(); }
    std::chrono::system_clock::time_point WallNow() override { return clock_.WallNow(); }
    void SleepUntil(double seconds) override;

private:
    engine::ManualClock clock_;
    std::chrono::microseconds pause_;
};

// One player per data folder: an exclusive lock (flock) on the file "radav-player.lock" in the
// persistent-data folder, held for the process's life (the system drops it when the process
// ends, however it ends). The file holds the holder's process id.
class DataFolderLock {
public:
    // Creates the folder when needed and takes the lock without waiting. Nothing, with `error`
    // set, when another process holds it ("... in use by another player (pid N)") or the lock
    // file cannot be opened.
    static std::unique_ptr<DataFolderLock> Acquire(const std::string& folder, std::string& error);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// CPU time of this process since it started, in seconds (user and system).
double ProcessCpuSeconds();
// Resident memory of this process in kilobytes; -1 when the system does not tell.
long ResidentKilobytes();
// Bytes this process has read so far through read-like calls (rchar of /proc/self/io, whether
// or not they came from the disk; mapped pages are not counted); -1 when the system does not tell.
std::int64_t ReadBytes();

}  // namespace player
