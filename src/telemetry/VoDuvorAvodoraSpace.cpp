// The file service's free-space admission: measuring a volume through the Java space class,
// the 250 ms cache, the reserve and the warning threshold, the admission of a write, the space
// alerts and the space log lines.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "java/Java.h"
#include "java/LocalStorageSpace.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraState.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace Zt {

namespace fs = std::filesystem;
using detail::Flag;
using detail::FileService;

namespace {

// Brings a path to forward slashes before it is handed to Java or stored.
std::string Slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// An empty prefix matches nothing here. Without that test a root that is not set would seem to
// contain every path.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> FilesDir() {
    detail::ServiceState& s = FileService();
    std::lock_guard lock(s.androidMutex);
    // Returned by value, so the caller holds its own copy after the lock is gone. It is nullopt
    // until EnsureAndroidContextPaths or a space probe has stored a directory.
    return s.filesDir;
}

std::optional<std::string> DataDir() {
    detail::ServiceState& s = FileService();
    std::lock_guard lock(s.androidMutex);
    return s.dataDir;
}

// The Java side exists on the Android platform only; elsewhere its classes cannot be found.
java::AndroidJavaClass FindJavaClass(const char* name) {
    // Throws the same exception type that a failed Java lookup uses, so callers handle both cases
    // with one catch.
    if (!FileService().androidPlatform.load()) throw java::JavaException("java.lang.ClassNotFoundException", name);
    return java::AndroidJavaClass(name);
}

// The space class, found once and kept; a failure is logged and tried again next time.
std::optional<java::AndroidJavaClass> SpaceClass() {
    detail::ServiceState& s = FileService();
    {
        std::lock_guard lock(s.androidMutex);
        if (s.spaceClass) return s.spaceClass;
    }
    try {
        // The lookup runs without the lock, so a slow class load does not block readers of the
        // directories.
        java::AndroidJavaClass found = FindJavaClass(java::LocalStorageSpace::kSpaceClassName);
        std::lock_guard lock(s.androidMutex);
        // Checked again because another thread may have stored the class while this one was
        // looking it up. The first one stored is kept.
        if (!s.spaceClass) s.spaceClass.emplace(found);
        return s.spaceClass;
    } catch (...) {
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] load Java class failed: " +
                                VoDuvorAvodora::FormatException(std::current_exception()));
        return std::nullopt;
    }
}

// android.os.Environment.getDataDirectory().getAbsolutePath().
std::string DataDirectory() {
    const java::AndroidJavaClass environment = FindJavaClass(java::LocalStorageSpace::kEnvironmentClassName);
    const auto folder = environment.CallStatic<std::optional<java::AndroidJavaObject>>("getDataDirectory");
    // A null from Java is turned into an exception here, so EnsureAndroidContextPaths logs it like
    // any other failure.
    if (!folder) throw java::JavaException("java.lang.NullPointerException", "getDataDirectory() returned null");
    return folder->Call<std::string>("getAbsolutePath");
}

// Copies the numbers out of the span, so the result does not depend on the lifetime of the Java
// answer. Any other kind of value gives an empty vector, which ValidPair refuses.
std::vector<std::int64_t> LongsOf(const java::JavaValue& answer) {
    if (const auto* longs = std::get_if<std::span<std::int64_t>>(&answer)) return {longs->begin(), longs->end()};
    return {};
}

// querySpaceBytes(path) asked for a long[] (anything else, null too, reads as no answer).
std::vector<std::int64_t> QuerySpaceClass(const java::AndroidJavaClass& spaceClass, const std::string& path) {
    return LongsOf(
        spaceClass.CallStaticBoxed("querySpaceBytes", std::array<java::JavaValue, 1>{path}, java::JavaType::LongArray));
}

// The second try: querySpaceBytes(path) read as the raw Java object it answers, without asking
// for a result type, and taken when that object is a long[]. Its own failures are logged here
// and read as no answer; the object is released on return.
std::vector<std::int64_t> QuerySpaceClassRaw(const java::AndroidJavaClass& spaceClass, const std::string& path) {
    try {
        return LongsOf(spaceClass.CallStaticBoxed("querySpaceBytes", std::array<java::JavaValue, 1>{path}));
    } catch (...) {
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] JNI long[] parse: " +
                                VoDuvorAvodora::FormatException(std::current_exception()));
        return {};
    }
}

// Finds a directory that exists and lies on the path's volume, since a file about to be written
// may not exist yet. The two roots are tried first, then the path itself, then its parents.
std::optional<std::string> ResolveExistingPathForSpaceProbe(const std::string& path) {
    if (path.empty()) return std::nullopt;
    try {
        const std::string persistent = detail::PersistentRoot();
        const std::string temporary = detail::TemporaryRoot();
        if (StartsWith(path, persistent) && fs::is_directory(persistent)) return persistent;
        if (StartsWith(path, temporary) && fs::is_directory(temporary)) return temporary;
        if (fs::exists(path)) return path;
        fs::path child(path);
        // Climbs one level per round, 64 at most. For "/a/b/c" with only "/a" present it tests
        // "/a/b", then "/a", and returns "/a".
        for (int i = 0; i < 64; ++i) {
            const fs::path parent = child.parent_path();
            // Ends the climb where no parent is left: a relative path runs out to an empty one,
            // and the parent of "/" is "/" itself.
            if (parent.empty() || parent == child) return std::nullopt;
            if (fs::exists(parent)) return parent.string();
            child = parent;
        }
        return std::nullopt;
    } catch (...) {
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] resolve probe path failed: " +
                                VoDuvorAvodora::FormatException(std::current_exception()));
        return std::nullopt;
    }
}

// Chooses the key under which a measurement is cached. Paths below either root share one key once
// the files directory is known, so a single probe serves both.
std::string BuildSpaceCacheKey(const std::string& path) {
    const std::string persistent = detail::PersistentRoot();
    const std::string temporary = detail::TemporaryRoot();
    if (StartsWith(path, persistent) || StartsWith(path, temporary)) {
        if (auto files = FilesDir()) return *files;
        if (!persistent.empty()) return persistent;
        return path;
    }
    // Other paths are keyed by their nearest existing directory, so files in the same missing
    // folder share a measurement.
    return ResolveExistingPathForSpaceProbe(path).value_or(path);
}

// The answer is free bytes, then total bytes. Zero free is a valid full volume, but a total of
// zero is not a measurement: {0, 1000} passes and {0, 0} fails.
bool ValidPair(const std::vector<std::int64_t>& answer) { return answer.size() >= 2 && answer[0] >= 0 && answer[1] > 0; }

// Measures through Java and does not throw: each failure is logged and an empty result returned,
// which QuerySpaceBytes then passes through Normalize.
SpaceProbeResult QuerySpaceBytesAndroid(const std::string& path) {
    try {
        // JNI calls need the current thread attached to the Java VM, so this comes before the
        // class lookup.
        java::JavaVM::AttachCurrentThread();
        const auto spaceClass = SpaceClass();
        if (!spaceClass) {
            VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] Java VoDuvorAvodoraSpace class missing");
            return {};
        }
        std::string probe;
        // The candidates are tried in order and the first non-empty one wins: files directory,
        // persistent root, data directory, temporary root. The caller's path matters only after
        // these four.
        if (auto files = FilesDir(); files && !files->empty()) probe = *files;
        if (probe.empty()) probe = Slashes(detail::PersistentRoot());
        if (auto data = DataDir(); probe.empty() && data) probe = *data;
        if (probe.empty()) probe = Slashes(detail::TemporaryRoot());
        if (probe.empty()) probe = Slashes(ResolveExistingPathForSpaceProbe(path).value_or(""));
        if (probe.empty()) {
            probe = Slashes(spaceClass->CallStatic<std::string>("resolveDefaultPath"));
            detail::ServiceState& s = FileService();
            std::lock_guard lock(s.androidMutex);
            // Remembers the default path so the next probe finds it at the first step. A directory
            // stored by another thread in the meantime is kept.
            if (!s.filesDir) s.filesDir = probe;
        }
        auto answer = QuerySpaceClass(*spaceClass, probe);
        // The raw call is made only when the typed one gave no usable pair.
        if (!ValidPair(answer)) answer = QuerySpaceClassRaw(*spaceClass, probe);
        if (ValidPair(answer)) return {answer[0], answer[1]};
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] Android Java StatFs failed path=" + (probe.empty() ? "-" : probe) +
                                " filesDir=" + FilesDir().value_or("-"));
        return {};
    } catch (...) {
        VoDuvorAvodora::LogWarn("[VoDuvorAvodora][Space] Android probe exception: " +
                                VoDuvorAvodora::FormatException(std::current_exception()));
        return {};
    }
}

// A pair of 0 free and 0 total means the volume could not be measured.
SpaceProbeResult Normalize(SpaceProbeResult probe) {
    // {0, 0} becomes {-1, 0}, while {0, 1000} stays as a full volume. A second pass changes
    // nothing, so callers may apply it to a result that is already normalized.
    if (probe.Total <= 0 && probe.Available == 0) probe.Available = -1;
    return probe;
}

// Divides in double and narrows the result at the end. A ratio of -1 means unknown, which
// RatioText prints as such.
float Ratio(const SpaceProbeResult& probe) {
    if (probe.Available >= 0 && probe.Total > 0) {
        return static_cast<float>(static_cast<double>(probe.Available) / static_cast<double>(probe.Total));
    }
    return -1.0f;
}

// Takes the larger of the fixed amount and the share of the volume, with the share rounded up. For
// a total of 1001 and a ratio of 0.25 the share is 251: a fixed 100 gives 251, a fixed 300 gives
// 300. Without a known total the fixed amount stands alone.
std::int64_t ReserveOf(std::int64_t total, std::int64_t absolute, float ratio) {
    std::int64_t byRatio = 0;
    // The single-precision ratio widened unchanged: 0.01 counts as 0.0099999998.
    if (total > 0) byRatio = static_cast<std::int64_t>(std::ceil(static_cast<double>(total) * static_cast<double>(ratio)));
    return std::max(absolute, byRatio);
}

// Hands an alert to the handlers on the main thread. Repeated warnings are held back by a
// cooldown, while critical or forced alerts pass and do not restart it.
void RaiseSpaceAlert(SpaceAlert alert, bool force) {
    detail::ServiceState& s = FileService();
    if (alert.Level == SpaceAlertLevel::Warning && !force) {
        const std::int64_t now = VoDuvorAvodora::NowTicks();
        // A value of 0 means no warning has been raised yet, so the first one is not held back.
        if (s.lastWarnAlertTicks > 0 &&
            static_cast<double>(now - s.lastWarnAlertTicks) / 1e6 < VoDuvorAvodora::SpaceWarnAlertCooldownMs) {
            return;
        }
        // Set only when a warning goes out. Suppressed warnings do not extend the wait, so a
        // steady stream still gets through once per cooldown.
        s.lastWarnAlertTicks = now;
    }
    VoDuvorAvodora::PostToMainThread([alert = std::move(alert)] {
        std::shared_ptr<const detail::ServiceState::HandlerList> handlers;
        {
            // The lock is held only to copy the list pointer. Handlers then run without it, so one
            // of them can add or remove handlers; this round keeps the list it started with.
            std::lock_guard lock(FileService().handlersMutex);
            handlers = FileService().handlers;
        }
        for (const auto& [token, handler] : *handlers) {
            // Each handler has its own try block, so one that throws is logged and the rest still
            // run.
            try {
                handler(alert);
            } catch (...) {
                VoDuvorAvodora::LogWarn("[VoDuvorAvodora] OnSpaceAlert: " +
                                        VoDuvorAvodora::FormatException(std::current_exception()));
            }
        }
    });
}

SpaceAlert AlertOf(SpaceAlertLevel level, std::string reason, const WriteSpaceEvaluation& e, const std::string& path) {
    // The values are matched to the alert's fields by position, so this order must follow the
    // declaration of SpaceAlert.
    return SpaceAlert{level,          std::move(reason), e.AvailableBytes, e.TotalBytes,
                      e.PayloadBytes, e.ReserveBytes,    e.WarnThresholdBytes, e.RequiredBytes,
                      path,           e.Message};
}

std::string RatioText(float ratio) {
    if (ratio < 0) return "unknown";
    // The ratio is a fraction, so 0.5 prints as "50.00%".
    return fmt::format("{:.2f}%", static_cast<double>(ratio) * 100.0);
}

// Brings its own leading space, so callers append it without checking whether a message exists.
std::string MessagePart(const std::string& message) { return message.empty() ? std::string() : " msg=" + message; }

// The answer given before the paths are warmed. It reports writing as not safe, unlike a failed
// probe in BuildSpaceSnapshot, which lets writes go on.
StorageSpaceSnapshot BuildUnknownSpaceSnapshot(StorageRoot root, std::string message) {
    StorageSpaceSnapshot snapshot;
    snapshot.Root = root;
    // With no total to take a share of, the fixed amounts are reported alone.
    snapshot.EffectiveWriteReserveBytes = VoDuvorAvodora::MinFreeBytesAbsolute.load();
    snapshot.EffectiveWarnThresholdBytes = VoDuvorAvodora::WarnFreeBytesAbsolute.load();
    snapshot.CanWriteSafely = false;
    snapshot.IsBelowWarnThreshold = false;
    snapshot.Message = std::move(message);
    return snapshot;
}

}  // namespace

// ---- reserve and threshold ----

std::int64_t VoDuvorAvodora::ComputeWriteReserveBytes(std::int64_t totalBytes) {
    // The reserve blocks writes, while the warning threshold below only raises alerts. Both follow
    // the same rule with their own settings.
    return ReserveOf(totalBytes, MinFreeBytesAbsolute.load(), MinFreeRatioBeforeWrite.load());
}

std::int64_t VoDuvorAvodora::ComputeWarnThresholdBytes(std::int64_t totalBytes) {
    return ReserveOf(totalBytes, WarnFreeBytesAbsolute.load(), WarnFreeRatio.load());
}

// ---- measuring ----

SpaceProbeResult VoDuvorAvodora::QuerySpaceBytes(const std::string& path) {
    detail::ServiceState& s = FileService();
    // Taken before the probe, so the age of a cached value counts from the start of its
    // measurement and includes the time the probe took.
    const std::int64_t now = NowTicks();
    const std::string key = BuildSpaceCacheKey(path);
    // The cache holds one entry, and asking for another key replaces it. An empty key is neither
    // looked up nor stored.
    if (!key.empty() && key == s.cacheKey && s.cacheTicks > 0 &&
        static_cast<double>(now - s.cacheTicks) / 1e6 < SpaceProbeCacheMs) {
        return s.cached;
    }
    const SpaceProbeResult probe = Normalize(QuerySpaceBytesAndroid(path));
    if (!key.empty()) {
        // A failed measurement is stored too, so a volume that cannot be probed is not asked again
        // on every write within the cache time.
        s.cached = probe;
        s.cacheKey = key;
        s.cacheTicks = now;
    }
    return probe;
}

void VoDuvorAvodora::InvalidateSpaceCache() {
    detail::ServiceState& s = FileService();
    // Clearing the key and the time is enough: the lookup tests both, so the old numbers cannot be
    // returned.
    s.cacheKey.clear();
    s.cacheTicks = 0;
}

// Fills the files and data directories from Java. Once the files directory is known, later calls
// return at once.
void VoDuvorAvodora::EnsureAndroidContextPaths() {
    detail::ServiceState& s = FileService();
    if (FilesDir()) return;
    try {
        java::JavaVM::AttachCurrentThread();
        if (const auto spaceClass = SpaceClass()) {
            // The Java call finishes before the lock is taken, so the lock is not held across JNI.
            std::string files = Slashes(spaceClass->CallStatic<std::string>("resolveDefaultPath"));
            std::lock_guard lock(s.androidMutex);
            s.filesDir = std::move(files);
        }
        if (!DataDir()) {
            std::string data = Slashes(DataDirectory());
            std::lock_guard lock(s.androidMutex);
            s.dataDir = std::move(data);
        }
    } catch (...) {
        LogWarn("[VoDuvorAvodora][Space] resolve Android paths failed: " + FormatException(std::current_exception()));
    }
}

StorageSpaceSnapshot VoDuvorAvodora::BuildSpaceSnapshot(StorageRoot root, const std::string& rootPath) {
    // This overload measures; the next one only computes from the numbers it is given.
    return BuildSpaceSnapshot(root, rootPath, QuerySpaceBytes(rootPath));
}

StorageSpaceSnapshot VoDuvorAvodora::BuildSpaceSnapshot(StorageRoot root, const std::string& rootPath,
                                                        SpaceProbeResult probe) {
    probe = Normalize(probe);
    StorageSpaceSnapshot snapshot;
    snapshot.Root = root;
    snapshot.RootPath = rootPath;
    snapshot.AvailableBytes = probe.Available;
    snapshot.TotalBytes = probe.Total;
    snapshot.AvailableRatio = Ratio(probe);
    snapshot.EffectiveWriteReserveBytes = ComputeWriteReserveBytes(probe.Total);
    snapshot.EffectiveWarnThresholdBytes = ComputeWarnThresholdBytes(probe.Total);
    const bool unknown = probe.Available < 0;
    // An unknown volume counts as writable and as below the threshold, so a broken probe warns but
    // does not stop writes. Free space equal to the reserve is still safe, and free space equal to
    // the threshold is not below it.
    snapshot.CanWriteSafely = unknown || probe.Available >= snapshot.EffectiveWriteReserveBytes;
    snapshot.IsBelowWarnThreshold = unknown || probe.Available < snapshot.EffectiveWarnThresholdBytes;
    snapshot.Message = unknown ? "space probe unavailable" : "";
    return snapshot;
}

WriteSpaceEvaluation VoDuvorAvodora::BuildWriteSpaceEvaluation(const std::string& absolutePath,
                                                               std::int64_t payloadBytes) {
    return BuildWriteSpaceEvaluation(payloadBytes, QuerySpaceBytes(absolutePath));
}

// Judges a write from given numbers, without measuring, logging or raising alerts;
// CheckSpaceBeforeWrite does those.
WriteSpaceEvaluation VoDuvorAvodora::BuildWriteSpaceEvaluation(std::int64_t payloadBytes, SpaceProbeResult probe) {
    probe = Normalize(probe);
    WriteSpaceEvaluation e;
    e.PayloadBytes = payloadBytes;
    e.AvailableBytes = probe.Available;
    e.TotalBytes = probe.Total;
    e.AvailableRatio = Ratio(probe);
    e.ReserveBytes = ComputeWriteReserveBytes(probe.Total);
    // The write must leave the reserve untouched. With 100 free, a payload of 30 and a reserve of
    // 80 the need is 110, so the write is refused although the payload itself would fit.
    e.RequiredBytes = payloadBytes + e.ReserveBytes;
    e.WarnThresholdBytes = ComputeWarnThresholdBytes(probe.Total);
    // Without a measurement the write is allowed with a warning. Returning here keeps -1 from
    // being compared as if it were a real amount of free space.
    if (probe.Available < 0) {
        e.Allowed = true;
        e.IsWarning = true;
        e.IsCritical = false;
        e.Message = "space probe unavailable";
        return e;
    }
    e.IsCritical = probe.Available < e.RequiredBytes;
    e.Allowed = !e.IsCritical;
    // A refused write counts as a warning too, even when the threshold is set lower than the space
    // the write needs.
    e.IsWarning = probe.Available < e.WarnThresholdBytes || e.IsCritical;
    if (e.IsCritical) {
        e.Message = "available=" + FormatBytes(probe.Available) + " need=" + FormatBytes(e.RequiredBytes) +
                    " (payload=" + FormatBytes(payloadBytes) + " + reserve=" + FormatBytes(e.ReserveBytes) + ")";
    } else if (probe.Available < e.WarnThresholdBytes) {
        e.Message = "low space available=" + FormatBytes(probe.Available) +
                    " warnThreshold=" + FormatBytes(e.WarnThresholdBytes) + " (max of abs/ratio)";
    }
    return e;
}

// ---- admission ----

StorageIoResult VoDuvorAvodora::CheckSpaceBeforeWrite(const std::string& absolutePath, std::int64_t bytesToWrite) {
    // Tested before the size, so with writes disabled even an empty payload fails.
    if (!WritesEnabled()) return StorageIoResult::Failed("writes disabled");
    // Nothing to store needs no space, so no probe is made and no alert is raised.
    if (bytesToWrite <= 0) return StorageIoResult::Succeeded("no payload");
    const WriteSpaceEvaluation e = BuildWriteSpaceEvaluation(absolutePath, bytesToWrite);
    if (e.Allowed && !e.IsCritical) {
        if (e.IsWarning) {
            // Not forced, so the cooldown may drop the alert, but the log line after it is written
            // each time. A negative free count tells a failed probe from a volume that is really
            // low.
            RaiseSpaceAlert(AlertOf(SpaceAlertLevel::Warning, e.AvailableBytes < 0 ? "ProbeFailed" : "LowSpace", e,
                                    absolutePath),
                            false);
            LogWarn("[VoDuvorAvodora][Space] " + FormatWriteSpaceLog("Warn", e) + " path=" + absolutePath);
        } else if (DebugMode.load() && VerboseIoLogging.load()) {
            LogDebug("[VoDuvorAvodora][Space] " + FormatWriteSpaceLog("Allow", e) + " path=" + absolutePath);
        }
        return StorageIoResult::Succeeded("");
    }
    // Forced and critical, so the cooldown does not hold back a refusal.
    RaiseSpaceAlert(AlertOf(SpaceAlertLevel::Critical, "InsufficientSpace", e, absolutePath), true);
    LogError("[VoDuvorAvodora][Space] " + FormatWriteSpaceLog("Reject", e) + " path=" + absolutePath);
    return StorageIoResult::Failed(e.Message.empty() ? "insufficient space" : e.Message);
}

// The throwing form of the check above: the exception carries the full result, and a return means
// the write may go ahead.
void VoDuvorAvodora::RejectWriteIfInsufficientSpace(const std::string& absolutePath, std::int64_t bytesToWrite) {
    StorageIoResult result = CheckSpaceBeforeWrite(absolutePath, bytesToWrite);
    if (!result.Success) throw StorageRejectedException(std::move(result));
}

// ---- alert handlers ----

int VoDuvorAvodora::AddSpaceAlertHandler(SpaceAlertHandler handler) {
    detail::ServiceState& s = FileService();
    const int token = s.nextHandlerToken.fetch_add(1);
    // An empty handler still gets its own token but is not stored, so removing that token later
    // changes nothing.
    if (!handler) return token;
    std::lock_guard lock(s.handlersMutex);
    // The list is copied, changed and swapped in rather than edited in place, because an alert
    // being delivered may still be walking the old one.
    auto next = std::make_shared<detail::ServiceState::HandlerList>(*s.handlers);
    next->emplace_back(token, std::move(handler));
    s.handlers = std::move(next);
    return token;
}

void VoDuvorAvodora::RemoveSpaceAlertHandler(int token) {
    detail::ServiceState& s = FileService();
    std::lock_guard lock(s.handlersMutex);
    auto next = std::make_shared<detail::ServiceState::HandlerList>(*s.handlers);
    // A token that is not in the list removes nothing, so removing twice does no harm.
    std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
    s.handlers = std::move(next);
}

// ---- queries ----

void VoDuvorAvodora::QuerySpace(StorageRoot root, std::function<void(const StorageSpaceSnapshot&)> onComplete) {
    // Before warm-up the callback runs at once on the calling thread, with the unknown snapshot.
    if (!FileService().pathsWarmed.load()) {
        if (onComplete) onComplete(BuildUnknownSpaceSnapshot(root, "请先 WarmupPaths()"));
        return;
    }
    // The root's path is read here and captured by value, so the job works with the path as it was
    // at the time of the call.
    const std::string path = root == StorageRoot::TemporaryCache ? detail::TemporaryRoot() : detail::PersistentRoot();
    RunIo<StorageSpaceSnapshot>([root, path] { return BuildSpaceSnapshot(root, path); }, std::move(onComplete));
}

void VoDuvorAvodora::EvaluateWriteSpace(const std::string& path, std::int64_t payloadBytes,
                                        std::function<void(const WriteSpaceEvaluation&)> onComplete) {
    const std::string resolved = ResolvePath(path);
    // An empty resolved path is answered straight away with the payload and a message, without a
    // probe.
    if (resolved.empty()) {
        WriteSpaceEvaluation e;
        e.PayloadBytes = payloadBytes;
        e.Message = "path empty";
        if (onComplete) onComplete(e);
        return;
    }
    // Only evaluates: it neither checks whether writes are enabled nor raises an alert, so it can
    // be used to ask ahead of a write.
    RunIo<WriteSpaceEvaluation>([resolved, payloadBytes] { return BuildWriteSpaceEvaluation(resolved, payloadBytes); },
                                std::move(onComplete));
}

// ---- log lines ----

std::string VoDuvorAvodora::FormatSpaceLog(const std::string& tag, const StorageSpaceSnapshot& s) {
    // An unmeasured volume prints "unknown" for the free bytes and the ratio, through the negative
    // values that FormatBytes and RatioText recognise.
    return "[VoDuvorAvodora][Space][" + tag + "] root=" + ToString(s.Root) + " path=" + s.RootPath +
           " available=" + FormatBytes(s.AvailableBytes) + " total=" + FormatBytes(s.TotalBytes) +
           " availRatio=" + RatioText(s.AvailableRatio) + " writeReserve=" + FormatBytes(s.EffectiveWriteReserveBytes) +
           " warnThreshold=" + FormatBytes(s.EffectiveWarnThresholdBytes) + " canWriteSafely=" + Flag(s.CanWriteSafely) +
           " belowWarn=" + Flag(s.IsBelowWarnThreshold) + MessagePart(s.Message);
}

std::string VoDuvorAvodora::FormatWriteSpaceLog(const std::string& tag, const WriteSpaceEvaluation& e) {
    // The tag carries the decision; CheckSpaceBeforeWrite passes Warn, Allow or Reject. The
    // required figure is payload plus reserve, so the line holds the numbers needed to follow a
    // refusal.
    return "[VoDuvorAvodora][Space][" + tag + "] allowed=" + Flag(e.Allowed) + " warn=" + Flag(e.IsWarning) +
           " critical=" + Flag(e.IsCritical) + " payload=" + FormatBytes(e.PayloadBytes) +
           " available=" + FormatBytes(e.AvailableBytes) + " total=" + FormatBytes(e.TotalBytes) +
           " availRatio=" + RatioText(e.AvailableRatio) + " reserve=" + FormatBytes(e.ReserveBytes) +
           " required=" + FormatBytes(e.RequiredBytes) + " warnThreshold=" + FormatBytes(e.WarnThresholdBytes) +
           MessagePart(e.Message);
}

}  // namespace Zt
