/*
 * Turns the command line into checked options and absolute folders, and supplies what the run
 * around the engine needs: sound files in and out, a scripted trip to the background, a clock
 * without real waits, a folder lock and process figures. Faults in the user's input come back as
 * text, empty on success, so that main can print them and choose the exit status. ResolveFolders
 * reads the folder map that ParseOptions fills, so parsing comes first. main takes the folder lock
 * before it starts the engine, and uses the sound functions and PauseSchedule between start and
 * shutdown.
 */
#include "player/Player.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <vector>
#include <string_view>
#include <thread>

#include "engine/Audio.h"
#include "engine/Time.h"

namespace player {

namespace {

// Compares name with the engine's own text for each platform, so the flag takes the spelling that
// the player prints at start-up. Case counts, and out keeps its value when nothing matches. A new
// platform must be added to this list before the flag can name it.
bool ParsePlatform(std::string_view name, engine::RuntimePlatform& out) {
    using engine::RuntimePlatform;
    for (RuntimePlatform p : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer, RuntimePlatform::OSXPlayer,
                              RuntimePlatform::WindowsPlayer, RuntimePlatform::Editor, RuntimePlatform::Other}) {
        if (name == engine::ToString(p)) {
            out = p;
            return true;
        }
    }
    return false;
}

// A whole number from 0 to a billion, or -1.
long WholeNumber(const std::string& text) {
    // strtol reads an empty text as 0 and leaves end on the terminator, so without this test an
    // empty value would pass as the number 0.
    if (text.empty()) return -1;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The end test refuses trailing characters: "12x" stops at the x and gives -1. A number too
    // large for long comes back as LONG_MAX, which the upper limit refuses too. The limit also
    // lets ParseOptions cast the result to int without loss.
    if (*end != '\0' || n < 0 || n > 1'000'000'000) return -1;
    return n;
}

}  // namespace

void PrintUsage(std::FILE* out) {
    // The two %d in the text take the arguments in order: the speaker's rate first, then the
    // number of version requests. Text added here must keep that order and write a literal percent
    // sign as %%.
    std::fprintf(
        out,
        "usage: radav-player [options]\n"
        "  --root DIR         base of the three writable folders below (default: <build folder>/run)\n"
        "  --persistent DIR   persistent-data folder: preferences, downloads (default: <base>/persistent)\n"
        "  --temporary DIR    temporary-cache folder (default: <base>/temporary)\n"
        "  --streaming DIR    streaming-assets folder, the package's content (default: assets/StreamingAssets *)\n"
        "  --data DIR         data folder (default: <base>/data)\n"
        "  --resources DIR    resources folder: settings, templates (default: assets/Resources *)\n"
        "  --version-url URL  version-information address, kept as the NewUpdateURL* preferences (default: the app's)\n"
        "  --platform NAME    Android, IPhonePlayer, OSXPlayer, WindowsPlayer, Editor or Other (default: Android)\n"
        "  --frames N         stop after N frames (default: run until the app quits, SIGINT or SIGTERM)\n"
        "  --pause-at N       to the background after frame N, with --resume-at (default: never)\n"
        "  --resume-at M      back after M - N frame intervals, with --pause-at (default: never)\n"
        "  --manual-clock     one frame interval per frame, waits take no real time (default: real time)\n"
        "  --until-run        quit once the run state is ready (default: off)\n"
        "  --bare             no root object, the frames run empty (default: off)\n"
        "  --microphone FILE  a capture device playing FILE.wav (default: no capture device): from each\n"
        "                     capture's start the file's samples at its rate, then silence\n"
        "  --speaker FILE     mix what the audio sources play into FILE.wav (default: nothing mixed): mono,\n"
        "                     16-bit, %d Hz, written when the player ends\n"
        "  --log-level LEVEL  error, warning or log (default: the app's own filter), a development aid: set\n"
        "                     once the root object has set its own (log in debug mode or with local hot\n"
        "                     update, otherwise error), so that warnings explaining a refused call show\n"
        "  -h, --help         this help\n"
        "* the repository's assets/, with or without --root; a start with the root object stops at once (exit\n"
        "status 2) when either is missing or empty. Relative folders are taken against the working folder.\n"
        "--version-url serves the next %d version requests (the app counts them down), e.g.\n"
        "--version-url http://127.0.0.1:8080/version/upgrade/client_update_config\n",
        kSpeakerFrequency, kVersionUrlRequests);
}

Folders ResolveFolders(const Options& options, const std::filesystem::path& defaultBase,
                       const std::filesystem::path& assets, const std::filesystem::path& workingFolder) {
    namespace fs = std::filesystem;
    auto absolute = [&](const fs::path& p) {
        // The path is normalised as text only, so the folder need not exist yet and symbolic links
        // are not followed. With the working folder /w, "a/../b" becomes /w/b.
        return (p.is_absolute() ? p : workingFolder / p).lexically_normal().string();
    };
    const fs::path base = options.root.empty() ? defaultBase : fs::path(options.root);
    auto folder = [&](const char* name) {
        auto it = options.folders.find(name);
        // A folder flag wins before the base or the assets are looked at, which is why --root
        // never moves a folder that has its own flag.
        if (it != options.folders.end()) return absolute(it->second);
        // The view makes the comparisons below compare characters; == on the bare const char*
        // would compare addresses.
        const std::string_view n = name;
        if (n == "streaming") return absolute(assets / "StreamingAssets");
        if (n == "resources") return absolute(assets / "Resources");
        return absolute(base / name);
    };
    return Folders{folder("persistent"), folder("temporary"), folder("streaming"), folder("data"), folder("resources")};
}

std::string CheckContentFolders(const Folders& folders) {
    namespace fs = std::filesystem;
    // Holds a reference to the caller's string, so an entry must not outlive the Folders it was
    // made from; here they last only for the loop.
    struct Content {
        const std::string& folder;
        const char* what;
        const char* flag;
    };
    // Streaming is checked first and the first fault ends the check, so when both folders are
    // wrong the user hears of resources only after mending streaming.
    for (const Content& c : {Content{folders.streaming, "streaming-assets folder", "--streaming"},
                             Content{folders.resources, "resources folder", "--resources"}}) {
        std::error_code ec;
        const char* wrong = nullptr;
        if (!fs::is_directory(c.folder, ec)) {
            // is_directory is false both for a missing path and for a plain file, so exists tells
            // the two apart for the message.
            wrong = fs::exists(c.folder, ec) ? "is not a folder" : "is missing";
        } else if (fs::directory_iterator(c.folder, ec) == fs::directory_iterator() || ec) {
            // An iterator that fails to open equals the end iterator, just as one on an empty
            // folder does. Only ec separates the two cases, so it is asked before the folder is
            // called empty.
            wrong = ec ? "cannot be read" : "is empty";
        }
        if (wrong != nullptr) {
            return "the " + std::string(c.what) + " " + c.folder + " " + wrong + ": set " + c.flag +
                   " DIR to the package's content (radav-player --help)";
        }
    }
    return {};
}

std::string UseMicrophoneFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "--microphone: cannot read " + path;
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = std::move(whole).str();
    std::shared_ptr<engine::AudioClip> clip;
    try {
        clip = engine::AudioClip::DecodeWav(bytes, std::filesystem::path(path).filename().string(), path);
    } catch (const std::exception& e) {
        return std::string("--microphone: ") + e.what();
    }
    // Mono, once: the source is asked for one sample at a time.
    const int channels = clip->channels();
    // One float per moment of the file, whatever its channel count. The vector is shared because
    // the sample source set below outlives this function and keeps it alive.
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(clip->samples()));
    for (std::size_t i = 0; i < samples->size(); ++i) {
        float sum = 0.0f;
        // The clip's data is interleaved: in a stereo file, moment 5 is the mean of data[10] and
        // data[11]. Dividing by the channel count keeps the sum within the range of the single
        // channels.
        for (int c = 0; c < channels; ++c) sum += clip->data()[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        (*samples)[i] = sum / static_cast<float>(channels);
    }
    const int rate = clip->frequency();
    engine::Microphone::SetDevices({engine::Microphone::Device{clip->name(), rate, rate}});
    engine::Microphone::SetSampleSource([samples, rate](std::int64_t index, int frequency) {
        // Covers an index before the start, and a frequency of 0, which would otherwise be a
        // division by zero below.
        if (index < 0 || frequency < 1) return 0.0f;
        // Takes the file's sample at or just before the wanted moment, without interpolation. A
        // 48000 Hz file captured at 16000 Hz maps index 100 to sample 300; a 16000 Hz file
        // captured at 48000 Hz plays each sample three times. Multiplying first matters, since
        // 16000 / 48000 is 0 in whole numbers.
        const auto at = static_cast<std::size_t>(index * rate / frequency);
        return at < samples->size() ? (*samples)[at] : 0.0f;
    });
    return {};
}

std::string WriteSpeakerFile(const std::string& path) {
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and replaces an older file in one step. Until then the older file is untouched.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string bytes = engine::Speaker::WavBytes();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open or write leaves the stream in a failed state, so this one test after the
        // flush covers opening, writing and flushing. The block then closes the file before it is
        // renamed.
        if (!out.flush()) return "--speaker: cannot write " + temporary;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return "--speaker: cannot put " + path + " in place: " + ec.message();
    return {};
}

// Cuts url at "://" and then at the first "/", checking each part on the way. out is written only
// at the end, so a refused address leaves it as it was.
std::string ParseVersionUrl(const std::string& url, VersionAddress& out) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos) return "--version-url needs an address such as http://HOST:PORT/PATH, not '" + url + "'";
    const std::string scheme = url.substr(0, colon);
    // The comparison is exact, so a scheme in capitals is refused.
    if (scheme != "http" && scheme != "https") return "--version-url needs http or https, not '" + scheme + "'";
    const std::string rest = url.substr(colon + 3);
    if (rest.find_first_of("?#") != std::string::npos) {
        return "--version-url takes no query or fragment (the app adds its own query): '" + url + "'";
    }
    // The bytes are read as unsigned so that those of UTF-8 letters, 0x80 and up, do not turn
    // negative and count as control characters.
    for (const unsigned char c : rest) {
        if (c <= ' ' || c == 0x7f) return "--version-url has a blank or control character: '" + url + "'";
    }
    const std::size_t slash = rest.find('/');
    // Without a slash the length is npos and the whole rest is the host. "host:8080/a/b/" gives
    // the host "host:8080" and, once the trailing slashes are dropped, the path "a/b".
    const std::string host = rest.substr(0, slash);
    // An "@" would mean a user name or password before the host, which is refused with the same
    // message as an empty host.
    if (host.empty() || host.find('@') != std::string::npos) return "--version-url needs a host: '" + url + "'";
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    out = VersionAddress{scheme, host, path};
    return {};
}

// Reads the flags from left to right and stops at the first fault, with the options before it
// already stored. A repeated flag replaces its earlier value. The rules that join two flags are
// checked after the loop, so --pause-at and --resume-at may come in either order.
std::string ParseOptions(int argc, const char* const* argv, Options& options, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            help = true;
            // An earlier fault is still reported, because it returned before this point; what
            // follows --help is not looked at.
            return {};
        }
        if (flag == "--manual-clock") {
            options.manualClock = true;
            continue;
        }
        if (flag == "--until-run") {
            options.untilRun = true;
            continue;
        }
        if (flag == "--bare") {
            options.bare = true;
            continue;
        }
        // A flag that takes a value must be in this list as well as in the chain below. Testing it
        // first lets a misspelt last flag be reported as unknown, not as lacking a value.
        const bool known = flag == "--root" || flag == "--persistent" || flag == "--temporary" ||
                           flag == "--streaming" || flag == "--data" || flag == "--resources" ||
                           flag == "--platform" || flag == "--frames" || flag == "--pause-at" ||
                           flag == "--resume-at" || flag == "--version-url" || flag == "--log-level" ||
                           flag == "--microphone" || flag == "--speaker";
        if (!known) return "unknown option '" + std::string(flag) + "'";
        if (i + 1 >= argc) return std::string(flag) + " needs a value";
        // The next argument is taken as it stands, even if it begins with "--".
        const std::string value = argv[++i];
        if (flag == "--root") {
            options.root = value;
        } else if (flag == "--version-url") {
            VersionAddress address;
            // The parsed parts are dropped and only the text is kept. main splits it again once
            // the engine runs and does not look at the result, so it relies on this check.
            if (std::string wrong = ParseVersionUrl(value, address); !wrong.empty()) return wrong;
            options.versionUrl = value;
        } else if (flag == "--microphone" || flag == "--speaker") {
            if (value.empty()) return std::string(flag) + " needs a file";
            (flag == "--microphone" ? options.microphone : options.speaker) = value;
        } else if (flag == "--log-level") {
            if (value == "error") options.logLevel = engine::LogType::Error;
            else if (value == "warning") options.logLevel = engine::LogType::Warning;
            else if (value == "log") options.logLevel = engine::LogType::Log;
            else return "--log-level needs error, warning or log, not '" + value + "'";
        } else if (flag == "--platform") {
            if (!ParsePlatform(value, options.platform)) return "unknown platform '" + value + "'";
        } else if (flag == "--frames" || flag == "--pause-at" || flag == "--resume-at") {
            const long n = WholeNumber(value);
            if (n < 0) return std::string(flag) + " needs a whole number of 0 or more, not '" + value + "'";
            (flag == "--frames" ? options.frames : flag == "--pause-at" ? options.pauseAt : options.resumeAt) =
                static_cast<int>(n);
        } else {
            // Only the five folder flags get here. Without the two dashes, "--persistent" becomes
            // the key "persistent", the name ResolveFolders looks up.
            options.folders[std::string(flag.substr(2))] = value;
        }
    }
    // -1 marks a flag that was not given, so the two signs differ exactly when one flag came
    // without the other.
    if ((options.pauseAt >= 0) != (options.resumeAt >= 0)) return "--pause-at and --resume-at go together";
    if (options.pauseAt >= 0 && options.pauseAt < 1) return "--pause-at needs a frame of 1 or later";
    if (options.pauseAt >= 0 && options.resumeAt <= options.pauseAt) {
        return "--resume-at needs a frame after --pause-at";
    }
    return {};
}

// ---- the trip to the background ----

struct PauseSchedule::State {
    // Not owned. The schedule's destructor sets it to null, which tells a step still in the queue
    // to do nothing.
    engine::Engine* engine = nullptr;
    int pauseAt = 0;
    int away = 0;  // frame intervals to spend in the background
    // Counts the calls of Background so far, the one that brings the app back included.
    int spent = 0;
    // Stays true after the return, so that there is one trip per schedule.
    bool paused = false;
    bool resumed = false;
    std::FILE* report = nullptr;
};

PauseSchedule::PauseSchedule(engine::Engine& engine, int pauseAt, int resumeAt, std::FILE* report)
    : state_(std::make_shared<State>()) {
    state_->engine = &engine;
    state_->pauseAt = pauseAt;
    state_->away = resumeAt - pauseAt;
    state_->report = report;
    // The frame callback holds the state weakly, so the engine's list of callbacks does not keep
    // it alive once the schedule is gone.
    std::weak_ptr<State> weak = state_;
    callbackId_ = engine.AddFrameCallback(engine::FramePhase::FrameEnd, [weak] {
        auto s = weak.lock();
        // FrameEnd comes after the frame's own work, so frame pauseAt runs in full before the app
        // leaves.
        if (!s || s->paused || engine::Time::frameCount() != s->pauseAt) return;
        s->paused = true;
        if (s->report) {
            std::fprintf(s->report, "radav-player: to the background after frame %d (%.3f s since start-up)\n",
                         s->pauseAt, engine::Time::realtimeSinceStartup());
            std::fflush(s->report);
        }
        s->engine->InjectFocus(false);
        s->engine->InjectPause(true);
        // No frame callback comes while the engine is paused, so the time away is counted by
        // posted work. The step holds the state strongly, so it can still read it after the
        // schedule is destroyed.
        s->engine->Post([s] { Background(s); });
    });
}

void PauseSchedule::Background(const std::shared_ptr<State>& s) {
    // Covers an engine that was shut down or replaced while the step waited, and a destroyed
    // schedule, whose null pointer equals no engine's address.
    if (!engine::Engine::IsStarted() || &engine::Engine::Get() != s->engine) return;
    // Each call counts one interval and posts the next. With pauseAt 10 and resumeAt 13, away is
    // 3: the first two calls post again and the third brings the app back.
    if (++s->spent < s->away) {
        s->engine->Post([s] { Background(s); });
        return;
    }
    s->resumed = true;
    if (s->report) {
        std::fprintf(s->report, "radav-player: back after %d frame intervals (%.3f s since start-up)\n", s->spent,
                     engine::Time::realtimeSinceStartup());
        std::fflush(s->report);
    }
    s->engine->InjectPause(false);
    s->engine->InjectFocus(true);
}

PauseSchedule::~PauseSchedule() {
    // The callback is removed only from the engine it was added to, and only while that engine
    // runs. main therefore drops the schedule before it shuts the engine down.
    if (engine::Engine::IsStarted() && &engine::Engine::Get() == state_->engine) {
        state_->engine->RemoveFrameCallback(callbackId_);
    }
    // A posted step still in the queue finds the schedule gone.
    state_->engine = nullptr;
}

bool PauseSchedule::pausedOnce() const { return state_->paused; }
bool PauseSchedule::resumed() const { return state_->resumed; }

// ---- the paced manual clock ----

PacedClock::PacedClock(std::chrono::microseconds pause, std::chrono::system_clock::time_point wallStart)
    : clock_(wallStart), pause_(pause) {}

// Manual time moves first, by as much as was asked. The real pause has the same length whatever
// that amount is: at the default 200 microseconds, 1000 calls sleep at least 0.2 s in all. A pause
// of 0 skips the sleep.
void PacedClock::SleepUntil(double seconds) {
    clock_.SleepUntil(seconds);
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
}

// ---- process figures ----

std::unique_ptr<DataFolderLock> DataFolderLock::Acquire(const std::string& folder, std::string& error) {
    // A failure here is not reported by itself: if the folder does not exist, the open below fails
    // and gives the reason.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = (std::filesystem::path(folder) / "radav-player.lock").string();
    // There is no O_TRUNC, because the file is opened before the lock is held and may contain the
    // id of a running holder. O_CLOEXEC keeps a program started from this process from inheriting
    // the descriptor, and with it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept at once, since the calls that follow may change errno. EWOULDBLOCK means that
        // another holder has the lock; other values are real failures.
        const int why = errno;
        if (why != EWOULDBLOCK) {
            error = "cannot lock " + path + ": " + std::strerror(why);
            ::close(fd);
            return nullptr;
        }
        // The holder writes its id just after taking the lock: give it a moment.
        std::string holder;
        // Up to 50 tries with 2 ms between them, so about a tenth of a second before the message
        // says "unknown". pread starts at offset 0 each time, so a later try sees what has been
        // written since.
        for (int attempt = 0; attempt < 50 && holder.empty(); ++attempt) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
            if (n > 0) holder.assign(buffer, static_cast<std::size_t>(n));
            while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
            if (holder.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(fd);
        error = "the data folder " + folder + " is in use by another player (pid " + (holder.empty() ? "unknown" : holder) +
                "); one player runs per data folder";
        return nullptr;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptying the file first removes a longer old id: writing "789" and a newline over "123456"
    // would leave "56" behind it. A short write counts as a failure, and closing the descriptor
    // then gives the lock back.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = "cannot write the lock file " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot call it. From here the object owns the
    // descriptor, and the lock lasts as long as the object.
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(fd));
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the file drops the lock; the file stays for the next player
}

double ProcessCpuSeconds() {
    timespec ts{};
    // This clock adds up the time of all threads in the process, so the figure can grow faster
    // than real time. A failure gives 0.0, not -1 as in the two functions below.
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    // The file counts in pages: total size first, then the resident part. size is read only to
    // reach the second number.
    if (!(statm >> size >> resident)) return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return -1;
    // With pages of 4096 bytes, 2500 resident pages give 2500 * 4 = 10000 kB.
    return resident * (page / 1024);
}

std::int64_t ReadBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    // The file is a list of names and numbers, and the colon is read as part of the name. A file
    // that cannot be opened fails the first read, so it ends in -1 like one without the entry.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

}  // namespace player
