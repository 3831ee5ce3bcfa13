#pragma once
// The player's view of the app's main road: one readable line per change of application state
// on the player's output, the loading view's progress texts as the update shows them, a notice
// when the update waits on the failure prompt of the version request, whether the run state is
// ready (its modules initialised, so the scripts' Main has returned), and the version address
// given on the command line stored where the app keeps its replacement address.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "player/Player.h"

class TipsData;

namespace player {

// Echoes every state change of the application state machine (the Logger's warning
// "FSMState change <from> --> <to>") to out as "radav-player: FSMState change <from> --> <to>",
// one line each, flushed, whatever the engine's log filter keeps. Returns the Logger listener's
// id (remove it with StopStateEcho before out is closed).
int EchoStateChanges(std::FILE* out);
void StopStateEcho(int id);

// The player's manual clock also paces the waits between the versioning module's download
// attempts (its retry delays follow the engine's time instead of real time), as it paces the
// app's other waits. Call once the engine has started.
void FollowManualClock();

// The root object is in the run state and has initialised every module.
bool RunStateReady();

// Stores address as the app's replacement version address: the preferences
// "NewUpdateURLProtocolKey", "NewUpdateURLHostKey", "NewUpdateURLPathKey" (an empty path: the
// app's default path) and "NewUpdateURLValidCount" = kVersionUrlRequests, saved at once. The app
// reads and counts them down as it does for the scripts' replacement, and its rules for the
// address apply to it. Main thread, engine started.
void StoreVersionAddress(const VersionAddress& address);

// Prints what the loading view shows while the update runs (the handler of the root object's
// loading-progress delegate): "radav-player: loading: <text>", with ", <n>%" when the progress
// has a bar, where <text> is the progress text, or for a download "<text>: <size>（<speed>）".
// At most one line per interval: a text offered sooner waits (the newest replaces an older
// one) and is printed by the next Offer or Flush once the interval has passed; a line equal to
// the last one printed is not repeated. Main thread.
class ProgressEcho {
public:
    using Now = std::function<double()>;  // seconds, never going back
    explicit ProgressEcho(std::FILE* out, double interval = 0.25, Now now = {});
    ~ProgressEcho();
    ProgressEcho(const ProgressEcho&) = delete;
    ProgressEcho& operator=(const ProgressEcho&) = delete;

    void Offer(const std::string& info, float progress, bool isDownload, const std::string& sizeStr,
               const std::string& speedStr);
    // Prints the waiting line once its interval has passed (the player calls it every frame).
    void Flush();

private:
    void Print(double now);

    std::FILE* out_;
    double interval_;
    Now now_;
    double lastPrinted_ = -1e300;
    std::string last_;
    std::string pending_;
    std::uint64_t token_ = 0;
};

// Tells once, when the update has given up asking for the version information and waits on
// the failure prompt (the tip "netError"), what it waits for and how to point the player at a
// version server. It listens to the app's log for the address asked and the last error. Check
// runs once a frame; a prompt pushed again later is told again. Main thread.
class WaitNotice {
public:
    explicit WaitNotice(std::FILE* out);
    ~WaitNotice();
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    void Check();

private:
    std::FILE* out_;
    int listener_ = 0;
    std::weak_ptr<TipsData> told_;
    std::mutex lock_;
    std::string url_;
    std::string error_;
};

}  // namespace player
