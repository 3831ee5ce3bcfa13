// The file service's IO metrics, its three log levels with the debug log file, and the shared
// text formats (byte counts, exceptions, the metrics line, the job line, the warm-up summary).

#include <cxxabi.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <typeinfo>

#include <fmt/format.h>

#include "core/DateUtils.h"
#include "engine/Debug.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraState.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace Zt {

namespace fs = std::filesystem;
using detail::Flag;
using detail::FileService;

namespace {

// Now (the device clock) in local time, by a strftime pattern.
std::string LocalTimeText(const char* format, bool millis) {
    // system_clock is used here because the text names a calendar time. Measured durations go
    // through NowTicks instead, which is a steady clock with no calendar meaning.
    return DateUtils::LocalText(std::chrono::system_clock::now(), format, millis);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one matches at every
// position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The line is built before the lock is taken. The lock then covers both the choice of the path and
// the append, so lines from several threads do not mix.
void AppendDebugLogFile(const char* level, const std::string& message) {
    try {
        detail::ServiceState& s = FileService();
        const std::string root = detail::PersistentRoot();
        // With no persistent root there is nowhere to put the folder, so the message is left out
        // of the file.
        if (root.empty()) return;
        std::string body = message;
        // One file line per message.
        ReplaceAll(body, "\r\n", " | ");
        // Runs after the "\r\n" pass, so "a\r\nb" becomes "a | b". In the other order the "\r"
        // would be left behind in the line.
        ReplaceAll(body, "\n", " | ");
        const std::string line = LocalTimeText("%Y-%m-%d %H:%M:%S", true) + " [" + level + "] " + body + "\n";
        std::lock_guard lock(s.debugLogMutex);
        // The first message picks the file name from the current time, and later messages reuse
        // that path, so one run writes to one file.
        if (s.debugLogPath.empty()) {
            const fs::path folder = fs::path(root) / "zt_storage_logs";
            std::error_code ec;
            // The error code overload keeps a failure from throwing. If the folder is really
            // missing, fopen returns null below and the line is dropped.
            fs::create_directories(folder, ec);
            s.debugLogPath = (folder / ("zt_storage_" + LocalTimeText("%Y%m%d_%H%M%S", false) + ".log")).string();
        }
        // The file is opened and closed for each line, so a finished line has left the process's
        // own buffer if the process dies later.
        if (std::FILE* file = std::fopen(s.debugLogPath.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    } catch (...) {
        // The debug log never fails its caller.
    }
}

// Demangles the type name and drops its scopes, so "a::b::Name" gives "Name". If demangling fails,
// the raw name is used.
std::string ShortTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc buffer that the caller owns, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    const std::size_t templateStart = name.find('<');
    // Looks for the last "::" ahead of the first '<', so scopes inside template arguments are not
    // cut: "a::Box<b::C>" gives "Box<b::C>". Without a '<' the position is npos and the whole name
    // is searched.
    const std::size_t lastScope = name.rfind("::", templateStart);
    if (lastScope != std::string::npos) name = name.substr(lastScope + 2);
    return name;
}

std::string Decimal(double value, int digits) { return fmt::format("{:.{}f}", value, digits); }

}  // namespace

// ---- formats ----

std::string VoDuvorAvodora::FormatBytes(std::int64_t bytes) {
    // A negative count marks a size that could not be measured; Normalize in the space code sets
    // -1 for this.
    if (bytes < 0) return "unknown";
    if (bytes < 1024) return std::to_string(bytes) + "B";
    // Each unit starts at its exact power of 1024 and rounding comes afterwards: 1536 gives
    // "1.5KB", while 1048575 is still below the MB limit and gives "1024.0KB".
    if (bytes < 1048576) return Decimal(static_cast<double>(bytes) / 1024.0, 1) + "KB";
    if (bytes < 1073741824) return Decimal(static_cast<double>(bytes) / 1048576.0, 2) + "MB";
    return Decimal(static_cast<double>(bytes) / 1073741824.0, 2) + "GB";
}

std::string VoDuvorAvodora::FormatException(const std::exception& e) {
    // A Java failure reads as Java writes it: its exception class, then its message.
    if (const auto* java = dynamic_cast<const java::JavaException*>(&e)) {
        const std::string message = java->what();
        return ShortTypeName(typeid(e)) + ": " + java->javaClass() + (message.empty() ? "" : ": " + message);
    }
    // typeid on a reference to a polymorphic class gives the thrown object's real type, so a
    // derived exception is logged under its own name.
    return ShortTypeName(typeid(e)) + ": " + e.what();
}

// Rethrows the stored exception, because catching it is how its type can be found. Standard
// exceptions go to the overload above.
std::string VoDuvorAvodora::FormatException(const std::exception_ptr& e) {
    if (!e) return "null";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& error) {
        return FormatException(error);
    } catch (...) {
        // Names a thrown value that is not a std::exception, such as an int, which gives "int: ".
        // The call has an answer only while an exception is being handled, so it must stay inside
        // the catch block.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type != nullptr ? ShortTypeName(*type) : std::string("exception")) + ": ";
    }
}

// ---- clock ----

std::int64_t VoDuvorAvodora::NowTicks() {
    // Nanoseconds of the steady clock, so differences are not disturbed when the device time is
    // changed. The value has no meaning as a date.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double VoDuvorAvodora::ElapsedMsSince(std::int64_t ticks) {
    // Zero or less stands for a start that was not recorded and gives 0 ms. Otherwise nanoseconds
    // are divided by 1e6: 2500000 ticks give 2.5 ms.
    if (ticks <= 0) return 0.0;
    return static_cast<double>(NowTicks() - ticks) / 1e6;
}

// ---- log ----

void VoDuvorAvodora::LogDebug(const std::string& message) {
    // Debug messages need DebugMode for the engine log as well as for the file. Warnings and
    // errors below reach the engine log in either mode and need DebugMode only for the file.
    if (!DebugMode.load() || message.empty()) return;
    engine::Debug::Log(message);
    AppendDebugLogFile("INFO", message);
}

void VoDuvorAvodora::LogWarn(const std::string& message) {
    if (message.empty()) return;
    engine::Debug::LogWarning(message);
    if (DebugMode.load()) AppendDebugLogFile("WARN", message);
}

void VoDuvorAvodora::LogError(const std::string& message) {
    if (message.empty()) return;
    engine::Debug::LogError(message);
    if (DebugMode.load()) AppendDebugLogFile("ERROR", message);
}

// Returns a copy taken under the lock, since another thread may be setting the path. It is empty
// until the first line has been prepared for the file.
std::string VoDuvorAvodora::GetDebugLogFilePath() {
    detail::ServiceState& s = FileService();
    std::lock_guard lock(s.debugLogMutex);
    return s.debugLogPath;
}

// ---- metrics ----

IoPerformance VoDuvorAvodora::EvaluateIoPerformance(std::int64_t bytesHint, double workerMs) {
    IoPerformance p;
    // Without a positive size and time no rate can be computed, so the default result is returned
    // and the division below cannot meet a zero.
    if (!EnableThroughputMeasurement.load() || bytesHint <= 0 || workerMs <= 0) return p;
    // Bytes per second divided by 1048576: 10485760 bytes in 500 ms is 20 MB/s.
    p.ThroughputMbPerSecond = static_cast<double>(bytesHint) / (workerMs / 1000.0) / 1048576.0;
    // Small transfers keep their measured rate but are not judged, as fixed costs weigh too much
    // in them.
    if (bytesHint < SlowIoThroughputMinBytes.load() || !EnableSlowIoDetection.load()) return p;
    const double slow = SlowIoMinThroughputMbPerSecond.load();
    const double severe = SevereIoMinThroughputMbPerSecond.load();
    // The two flags are tested separately. A severe operation is also slow as long as the severe
    // limit is not above the slow one, and RecordIoMetrics logs by the slow flag.
    p.Slow = p.ThroughputMbPerSecond < slow;
    p.Severe = p.ThroughputMbPerSecond < severe;
    if (p.Severe) {
        p.Reason = "throughput=" + Decimal(p.ThroughputMbPerSecond, 2) +
                   fmt::format("MB/s (低于 SevereIoMinThroughputMbPerSecond={})", severe);
    } else if (p.Slow) {
        p.Reason = "throughput=" + Decimal(p.ThroughputMbPerSecond, 2) +
                   fmt::format("MB/s (低于 SlowIoMinThroughputMbPerSecond={})", slow);
    }
    return p;
}

void VoDuvorAvodora::RecordIoMetrics(const std::string& operationName, double queueWaitMs, double workerMs,
                                     bool success, std::int64_t bytesHint) {
    const IoPerformance p = EvaluateIoPerformance(bytesHint, workerMs);
    detail::ServiceState& s = FileService();
    {
        // The lock covers the counters only. It is released before the log calls, so file writing
        // does not hold up other threads that record.
        std::lock_guard lock(s.metricsMutex);
        StorageIoMetricsSnapshot& m = s.metrics;
        m.TotalOperations += 1;
        if (!success) m.FailedOperations += 1;
        if (p.Slow) m.SlowOperations += 1;
        if (p.Severe) m.SevereOperations += 1;
        m.LastOperationName = operationName;
        m.WorkerThreadOperations += 1;
        m.LastQueueWaitMs = queueWaitMs;
        m.LastWorkerMs = workerMs;
        m.LastThroughputMbPerSecond = p.ThroughputMbPerSecond;
        // A minimum of 0 means nothing has been measured yet, so the first positive rate replaces
        // it. Rates 12, 8, 20 leave 8, and operations without a rate do not touch it.
        if (p.ThroughputMbPerSecond > 0 &&
            (p.ThroughputMbPerSecond < m.MinThroughputMbPerSecond || m.MinThroughputMbPerSecond <= 0)) {
            m.MinThroughputMbPerSecond = p.ThroughputMbPerSecond;
        }
        if (queueWaitMs > m.MaxQueueWaitMs) m.MaxQueueWaitMs = queueWaitMs;
        if (workerMs > m.MaxWorkerMs) m.MaxWorkerMs = workerMs;
        if (bytesHint > 0) m.TotalBytesWritten += bytesHint;
    }
    // Slow operations are logged in any mode; ordinary ones need both debug mode and verbose IO
    // logging.
    if (!(DebugMode.load() && VerboseIoLogging.load()) && !p.Slow) return;
    std::string line = std::string("[VoDuvorAvodora][IO][") + (p.Severe ? "ERROR" : p.Slow ? "WARN" : "INFO") +
                       "] op=" + operationName + " ok=" + Flag(success) + " queueWaitMs=" + Decimal(queueWaitMs, 1) +
                       " workerMs=" + Decimal(workerMs, 1) + " bytesHint=" + std::to_string(bytesHint);
    if (p.ThroughputMbPerSecond > 0) line += " throughputMbS=" + Decimal(p.ThroughputMbPerSecond, 2);
    if (p.Severe) {
        LogError(line + " => " + p.Reason);
    } else if (p.Slow) {
        LogWarn(line + " => " + p.Reason);
    } else {
        LogDebug(line);
    }
}

// The queue pointer is copied under one lock and that lock is released before the next is taken,
// so the two are not held together. The shared pointer keeps the queue alive while it is counted.
StorageIoMetricsSnapshot VoDuvorAvodora::GetMetricsSnapshot() {
    detail::ServiceState& s = FileService();
    std::shared_ptr<detail::JobQueue> queue;
    {
        std::lock_guard lock(s.infraMutex);
        queue = s.queue;
    }
    std::lock_guard lock(s.metricsMutex);
    StorageIoMetricsSnapshot copy = s.metrics;
    // The depth is read at this moment and put only in the copy. Without a queue it is 0.
    copy.PendingQueueDepth = queue ? queue->Count() : 0;
    return copy;
}

// Clears the recorded counters and leaves the queue alone, so the next snapshot still shows the
// jobs waiting then.
void VoDuvorAvodora::ResetMetrics() {
    detail::ServiceState& s = FileService();
    {
        std::lock_guard lock(s.metricsMutex);
        s.metrics = StorageIoMetricsSnapshot{};
    }
    LogDebug("[VoDuvorAvodora][Metrics] 已重置 IO 指标");
}

// Formats one snapshot, so its counters belong to the same moment. A missing last operation or an
// unset minimum prints as "-".
std::string VoDuvorAvodora::FormatMetricsLog() {
    const StorageIoMetricsSnapshot m = GetMetricsSnapshot();
    return "[VoDuvorAvodora][Metrics] ops=" + std::to_string(m.TotalOperations) +
           " failed=" + std::to_string(m.FailedOperations) + " slow=" + std::to_string(m.SlowOperations) +
           " severe=" + std::to_string(m.SevereOperations) + " workerOps=" + std::to_string(m.WorkerThreadOperations) +
           " queueDepth=" + std::to_string(m.PendingQueueDepth) + " lastOp=" + m.LastOperationName.value_or("-") +
           " lastQueueWaitMs=" + Decimal(m.LastQueueWaitMs, 1) + " maxQueueWaitMs=" + Decimal(m.MaxQueueWaitMs, 1) +
           " lastWorkerMs=" + Decimal(m.LastWorkerMs, 1) + " maxWorkerMs=" + Decimal(m.MaxWorkerMs, 1) +
           " lastThroughputMbS=" + Decimal(m.LastThroughputMbPerSecond, 2) +
           " minThroughputMbS=" + (m.MinThroughputMbPerSecond > 0 ? Decimal(m.MinThroughputMbPerSecond, 2) : "-") +
           " written=" + FormatBytes(m.TotalBytesWritten);
}

void VoDuvorAvodora::LogWarmupSummary() {
    detail::ServiceState& s = FileService();
    std::string platform;
    {
        std::lock_guard lock(s.platformMutex);
        platform = s.platformName;
    }
    // Ratios are stored as fractions and shown as percentages, so 0.05 prints as 5.0%.
    LogDebug("[VoDuvorAvodora] WarmupPaths mainThreadId=" + std::to_string(s.mainThreadNumber.load()) +
             " platform=" + platform + " persistent=" + detail::PersistentRoot() +
             " temporary=" + detail::TemporaryRoot() + " reserveAbs=" + FormatBytes(MinFreeBytesAbsolute.load()) +
             " reserveRatio=" + Decimal(static_cast<double>(MinFreeRatioBeforeWrite.load()) * 100.0, 1) +
             "% warnAbs=" + FormatBytes(WarnFreeBytesAbsolute.load()) +
             " warnRatio=" + Decimal(static_cast<double>(WarnFreeRatio.load()) * 100.0, 1) +
             "% writesEnabled=" + Flag(WritesEnabled()) + " debugMode=" + Flag(DebugMode.load()) +
             " throughputMeasure=" + Flag(EnableThroughputMeasurement.load()) +
             " slowIoDetection=" + Flag(EnableSlowIoDetection.load()) +
             " slowThroughput=" + Decimal(SlowIoMinThroughputMbPerSecond.load(), 1) +
             "MB/s severeThroughput=" + Decimal(SevereIoMinThroughputMbPerSecond.load(), 1) + "MB/s");
    // LogDebug would drop the lines below anyway; returning here also saves the two space queries.
    if (!DebugMode.load()) return;
    // QuerySpace must find the paths warmed, otherwise its callback gets the unknown snapshot. The
    // callbacks log each result when it arrives.
    QuerySpace(StorageRoot::Persistent,
               [](const StorageSpaceSnapshot& snapshot) { LogDebug(FormatSpaceLog("Warmup/Persistent", snapshot)); });
    QuerySpace(StorageRoot::TemporaryCache,
               [](const StorageSpaceSnapshot& snapshot) { LogDebug(FormatSpaceLog("Warmup/TemporaryCache", snapshot)); });
}

// ---- injected faults ----

namespace VoDuvorAvodoraTesting {

namespace {

// The faults waiting to fire. The mutex guards the list, and armed lets Reach return without
// locking while no fault has been set.
struct Faults {
    std::atomic<bool> armed{false};
    std::mutex mutex;
    struct Armed {
        Fault fault;
        // Counts visits to the fault's point since it was injected, and is compared with the
        // fault's hit number.
        int seen = 0;
    };
    std::vector<Armed> list;
};

Faults& FaultStore() {
    static Faults* faults = new Faults();  // never destroyed: the IO thread may outlive main
    return *faults;
}

}  // namespace

void InjectFault(const Fault& fault) {
    Faults& f = FaultStore();
    std::lock_guard lock(f.mutex);
    f.list.push_back({fault, 0});
    // Set after the entry is in the list and under the same lock, so a thread that sees the flag
    // and then locks finds the entry.
    f.armed.store(true);
}

void ClearFaults() {
    Faults& f = FaultStore();
    std::lock_guard lock(f.mutex);
    f.list.clear();
    // This is the one place that turns the flag off. After the last fault has fired it stays on,
    // and Reach simply finds an empty list.
    f.armed.store(false);
}

// Called at a named point of the work. Returns 0 to go on as normal, or the error of the fault
// that fires there; each fault fires once.
int Reach(FaultPoint point) {
    Faults& f = FaultStore();
    // Relaxed order is enough because the flag only decides whether to lock; the mutex orders
    // access to the list.
    if (!f.armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard lock(f.mutex);
    for (auto it = f.list.begin(); it != f.list.end(); ++it) {
        // A matching entry counts this visit and fires when the count equals its hit, so hit 3
        // fires on the third visit. The scan stops at the first one that fires: two faults with
        // hit 1 at the same point fire on the first and second visits.
        if (it->fault.point != point || ++it->seen != it->fault.hit) continue;
        // Copied out first, since erase destroys the entry that the iterator points to.
        const Fault fault = it->fault;
        f.list.erase(it);
        // SIGKILL cannot be caught, so the process ends here without destructors or flushing, as
        // in a sudden kill.
        if (fault.kill) ::raise(SIGKILL);
        return fault.error;
    }
    return 0;
}

}  // namespace VoDuvorAvodoraTesting

}  // namespace Zt
