#pragma once
// State 0 of the application state machine, the start state. It compares the package's time
// stamp ("AppVersion.txt" in the streaming assets) with the one stored at the last unpacking;
// for a new package (or incomplete copied language files) it copies the language files to the
// data root, deletes the downloaded bundle manifest and resets the stored resource version.
// Then it waits for the splash, starts the version manager and changes to the update state. With
// debug mode on and local hot update off it takes a shorter road straight to the run state.
// Everything runs as routines on CoroutineManager, on the main thread.
//
// Sound behaviour beyond the plain road:
//   - every language file is copied to a temporary file and renamed into place, and all copies
//     have ended (each checked) before the stamp is stored; a failed copy leaves the stamp
//     unstored so the next start copies again;
//   - the language folder counts as complete only when the list and every listed file exist;
//   - an unreadable "AppVersion.txt" is logged as an error and the downloaded content is left
//     alone (only missing language files are copied);
//   - a splash that never appears (or never ends) stops the wait after a time-out, with a log.

#include <cstdint>
#include <memory>
#include <string>

#include "core/YarrowhallFSMState.h"
#include "engine/Coroutine.h"

class AppStartupState : public Corlanix::YarrowhallFSMState, public std::enable_shared_from_this<AppStartupState> {
public:
    AppStartupState() : YarrowhallFSMState(0, "AppStartup") {}

    void Update(float /*deltaTime*/, float /*unscaleTime*/) override {}
    void OnEnter(Corlanix::YarrowhallFSMState* pre) override;
    void OnLeave(Corlanix::YarrowhallFSMState* /*next*/) override {}

    // The package's time stamp once read; -10000 before (and when the file has no stamp).
    std::int32_t appTimeStamp = -10000;
    // Whether "AppVersion.txt" could be read as a time-stamp record.
    bool appTimeStampRead() const { return stampRead_; }

    // Whether the copied language list and every language file it names exist.
    static bool IsLanguageFolderComplete();

    // Waits for the splash: no StartGame in the scenes for this long, or no end for this long.
    static constexpr float kSplashAppearTimeout = 5.0f;
    static constexpr float kSplashEndTimeout = 30.0f;

    // Reports a start-up milestone to the social-network bridge and the analytics facade.
    static void ReportMilestone(const std::string& name);

    // The routines (public for tests; OnEnter starts them on CoroutineManager). A member routine
    // keeps a state made with make_shared alive while it runs.
    engine::Routine StartCheck();
    engine::Routine StartTest();
    engine::Routine GetAppTimeStamp();
    // Copies the list and every listed language file; ok ends false when any copy failed.
    static engine::Routine CopyLanguageFile(std::shared_ptr<bool> ok);
    // Copies one file through a temporary file; ok ends false on failure (nullptr: not told).
    static engine::Routine CopyRawAssetToPath(std::string sourcePath, std::string desPath, std::shared_ptr<bool> ok);
    engine::Routine RecoverAppFile(std::shared_ptr<engine::Coroutine> languageCopy, std::shared_ptr<bool> copied);
    static engine::Routine WaitForSplash();

private:
    // Changes the root object's machine to `state` while this state is still current.
    void ChangeFromHere(std::uint32_t state);
    bool stampRead_ = false;
};
