/*
 * Sends a local file or a byte buffer as a multipart form to the address given to Init, which must
 * run first, else an upload is refused. Both entry points check the service state, the target path
 * and the size, then start a routine on a host component that outlives scene changes. The file
 * routine reads on a pooled thread and passes its bytes to the buffer routine, which hashes them
 * on the pool and posts them with retries. Settings, the host and the send gate live in one
 * process-wide record: the gate is asked before an upload starts and told how it ended. Pool jobs
 * touch just their own work record, so callbacks and shared state stay with the calling side.
 */
#include "telemetry/ZtFileUpload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/Util.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/ThreadPool.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "telemetry/ZtSendGate.h"

namespace Zt {
namespace {

constexpr const char* kObjectName = "ZtFileUpload";
// Waited between tries but not after the last one, so an upload that fails three times waits 2 s
// in all, on top of the requests themselves.
constexpr float kRetryWaitSeconds = 1.0f;

// The default values are the state before Init; ResetForTests assigns a new record to return to
// them.
struct UploadState {
    bool inited = false;
    int appId = 0;
    std::string uploadPath;
    int timeout = ZtFileUpload::DefaultTimeout;
    ZtSendGate gate;
    // Weak, so this record does not keep a destroyed component in memory; users lock it and then
    // still ask the engine whether the object is alive.
    std::weak_ptr<ZtFileUpload> host;
    std::string failNextHash;  // tests only
};

// A function-local static is built at first use and keeps its address, so a reference to it stays
// valid across the waits of a routine, even when a reset assigns new contents.
UploadState& Uploads() {
    static UploadState state;
    return state;
}

// The gate's CanSend and Failed must get times from the same clock, so both callers go through
// here.
double UnscaledNow() { return engine::Time::unscaledTime(); }

// The callback of one upload: called at most once; the first call wins.
class OnceCallback {
public:
    explicit OnceCallback(ZtFileUpload::UploadCallback callback) : callback_(std::move(callback)) {}
    bool called() const { return called_; }
    void operator()(bool success, const std::string& msg) {
        if (called_) return;
        // Set before the call, so a callback that throws or re-enters already counts as called.
        // ReportException relies on this to log such a failure instead of calling back a second
        // time. An empty callback is marked as called too.
        called_ = true;
        if (callback_) callback_(success, msg);
    }

private:
    ZtFileUpload::UploadCallback callback_;
    bool called_ = false;
};

// Work done on a pooled thread: the worker fills the fields and then sets done (release); the
// routine reads them only after it has seen done (acquire).
struct PooledWork {
    std::atomic<bool> done{false};
    bool failed = false;
    std::string error;
    std::string result;  // the file's bytes, or the digest
};

// Runs on a pooled thread. Read errors are reported through the work record, and on failure the
// result is emptied so that no partial file can pass for a whole one.
void ReadWholeFile(const std::string& path, PooledWork& work) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        work.failed = true;
        work.error = std::strerror(errno);
        return;
    }
    struct stat info {};
    // The size is just a hint that saves reallocations: a failed fstat is ignored, and the loop
    // reads until end of file whatever the size said.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) work.result.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            work.failed = true;
            // The text is taken before close, which could overwrite errno.
            work.error = std::strerror(errno);
            work.result.clear();
            break;
        }
        work.result.append(buffer, static_cast<std::size_t>(n));
        // A file that grew past the limit since the size check is not read on without end.
        if (static_cast<std::int64_t>(work.result.size()) > ZtFileUpload::MaxFileSize) {
            work.failed = true;
            work.error = ZtFileUpload::kTooLarge;
            work.result.clear();
            break;
        }
    }
    ::close(fd);
}

// The worker and the caller share ownership of the record, so it stays valid for the job even if
// the waiting routine is destroyed first. The job gets it by reference and must not keep that
// reference.
std::shared_ptr<PooledWork> StartOnPool(std::function<void(PooledWork&)> job) {
    auto work = std::make_shared<PooledWork>();
    engine::ThreadPool::QueueUserWorkItem([work, job = std::move(job)] {
        // An exception must not leave the pool's work item; it becomes a failure text that the
        // waiting routine reads later.
        try {
            job(*work);
        } catch (const std::exception& e) {
            work->failed = true;
            work->error = e.what();
        } catch (...) {
            work->failed = true;
            work->error = "Unknown error";
        }
        // Must stay the last write: once done is seen, the routine reads and moves the other
        // fields without a lock.
        work->done.store(true, std::memory_order_release);
    });
    return work;
}

bool Finished(const PooledWork& work) { return work.done.load(std::memory_order_acquire); }

// The host component, re-created when it was lost; nullptr when there is none.
ZtFileUpload* EnsureComponentExists() {
    UploadState& s = Uploads();
    // Before Init there is no address to send to, so no host is created and callers report the
    // missing component.
    if (!s.inited) return nullptr;
    auto host = s.host.lock();
    // Holding a pointer does not prove that the engine still has the object, so the component and
    // its game object are both asked.
    if (host && engine::Object::IsAlive(host.get()) && engine::Object::IsAlive(host->gameObject())) return host.get();
    if (!engine::Engine::IsStarted()) return nullptr;
    engine::Debug::Log("ZtFileUpload component was null, recreating...");
    auto object = engine::GameObject::Create(kObjectName);
    engine::DontDestroyOnLoad(object.get());
    host = object->AddComponent<ZtFileUpload>();
    s.host = host;
    const bool exists = host && engine::Object::IsAlive(host.get());
    engine::Debug::Log(fmt::format("ZtFileUpload component recreated: {}", exists ? "True" : "False"));
    return exists ? host.get() : nullptr;
}

// Calls back with the exception's text unless the callback has already run (then the failure
// came from the callback itself and is logged).
void ReportException(OnceCallback& callback, const std::string& message) {
    if (callback.called()) {
        engine::Debug::LogError("ZtFileUpload: the upload callback failed: " + message);
        return;
    }
    callback(false, "Upload exception: " + message);
}

// Call this from inside a catch block only: the bare throw rethrows the exception being handled,
// and without one the program terminates.
std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// The buffer routine: hash on the pool, then up to three tries.
engine::Routine UploadBufferCoroutine(std::string targetPath, std::shared_ptr<std::string> bytes,
                                      std::shared_ptr<OnceCallback> callback) {
    // Declared outside the try so that the code after the catch can dispose a request that was
    // still open when something threw.
    std::shared_ptr<engine::WebRequest> request;
    std::string exception;
    try {
        // Takes the test fault and clears it in one step, so one upload fails and the next hashes
        // normally.
        std::string fault = std::exchange(Uploads().failNextHash, std::string());
        auto hashing = StartOnPool([data = std::shared_ptr<const std::string>(bytes), fault = std::move(fault)](PooledWork& work) {
            if (!fault.empty()) throw std::runtime_error(fault);
            work.result = ScriptFramework::Util::md5(*data);
        });
        do {  // a frame at least, as for the read: a failed hash never calls back from inside the call
            co_await engine::WaitForNextFrame{};
        } while (!Finished(*hashing));
        // Moves the worker's failure onto this routine, where the catch below turns it into the
        // callback's "Upload exception: " text.
        if (hashing->failed) throw std::runtime_error(hashing->error);
        const std::string md5 = hashing->result;
        engine::Debug::Log("ZtFileUpload: Calculated MD5=" + md5);

        const std::string directory = ZtFileUpload::DirectoryPart(targetPath);
        const std::string fileName = ZtFileUpload::FileNamePart(targetPath);
        // The form is made once, the file's bytes moved into it (the hash, done, no longer reads
        // them); each try only takes the current app id.
        std::vector<engine::MultipartSection> form = {
            engine::MultipartSection::Field("appId", std::string()),
            engine::MultipartSection::Field("path", directory),
            engine::MultipartSection::Field("fileMD5", md5),
            engine::MultipartSection::File("file", std::move(*bytes), fileName, "application/octet-stream"),
        };
        bytes.reset();
        for (int tries = 0;;) {
            const UploadState& s = Uploads();
            // Relies on appId being the first section of the form; reordering the sections would
            // overwrite another field.
            form[0].data = std::to_string(s.appId);
            engine::Debug::Log(fmt::format("ZtFileUpload: Sending appId={0}, path={1}, fileName={2}, MD5={3}", s.appId,
                                           directory, fileName, md5));
            // Address and timeout are read anew for each try, so a SetTimeout call made during the
            // retry wait applies to the next request.
            request = engine::WebRequest::Post(s.uploadPath, form);
            request->SetTimeout(s.timeout);
            request->SetRequestHeader("User-Agent", "ztfileupload");
            co_await request->SendWebRequest();

            if (request->result() == engine::WebRequestResult::Success) {
                Uploads().gate.Succeeded();
                // The body is copied out before Dispose. The request is also released before the
                // callback runs, so if the callback throws, the cleanup after the catch finds
                // nothing left to dispose.
                const std::string body = request->text();
                request->Dispose();
                request.reset();
                (*callback)(true, body);
                co_return;
            }
            // With a limit of three, the first and second failures make tries 1 and 2 and go round
            // again; the third makes it 3 and falls through to the final report.
            if (++tries < ZtFileUpload::RetryMaxCount) {
                request->Dispose();
                request.reset();
                // Real time, so a paused or slowed game clock does not hold up the retry.
                co_await engine::WaitForSecondsRealtime{kRetryWaitSeconds};
                continue;
            }
            // The gate hears of one failure per upload, not one per try: three failed requests
            // count once.
            Uploads().gate.Failed(UnscaledNow());
            const std::string error = request->error();
            engine::Debug::LogError(fmt::format("ZtFileUpload: Upload failed - Error: {0}, Response Code: {1}, Response: {2}",
                                                error, request->responseCode(), request->text()));
            request->Dispose();
            request.reset();
            (*callback)(false, error);
            co_return;
        }
    } catch (...) {
        exception = CurrentExceptionMessage();
    }
    if (request) request->Dispose();
    ReportException(*callback, exception);
}

// The file routine: read on the pool, then the buffer routine in place.
engine::Routine UploadFileCoroutine(std::string targetPath, std::string localPath, std::shared_ptr<OnceCallback> callback) {
    std::string exception;
    try {
        auto reading = StartOnPool([localPath](PooledWork& work) { ReadWholeFile(localPath, work); });
        // At least one frame, even when the pool was done before the first look: the outcome
        // never reaches the callback from inside UploadFile, whatever the pool's timing.
        do {
            co_await engine::WaitForNextFrame{};
        } while (!Finished(*reading));
        // The reader's own messages arrive here, including the size limit being passed during the
        // read.
        if (reading->failed) {
            (*callback)(false, "Failed to read file: " + (reading->error.empty() ? std::string("Unknown error") : reading->error));
            co_return;
        }
        // Frames have passed since the start, so the host is looked up again and may be
        // re-created. The result is null if, for instance, the state was reset meanwhile.
        if (EnsureComponentExists() == nullptr) {
            (*callback)(false, ZtFileUpload::kNoComponentDuringRead);
            co_return;
        }
        // Moving the bytes out and dropping the record avoids holding a second copy of a large
        // file during the upload.
        auto bytes = std::make_shared<std::string>(std::move(reading->result));
        reading.reset();
        // Awaited in place, sharing the same once-only callback. The buffer routine reports its
        // own exceptions, so the catch below mainly serves the read stage and callbacks that throw
        // there.
        co_await UploadBufferCoroutine(std::move(targetPath), std::move(bytes), callback);
        co_return;
    } catch (...) {
        exception = CurrentExceptionMessage();
    }
    ReportException(*callback, exception);
}

// The checks both forms share first; false when the callback got a refusal.
bool PassesServiceChecks(const ZtFileUpload::UploadCallback& callback) {
    // A refusal runs the callback inside the UploadFile call, before it returns, and an exception
    // from it reaches UploadFile's caller. Outcomes of the routines arrive in a later frame
    // instead.
    const UploadState& s = Uploads();
    if (!s.inited) {
        if (callback) callback(false, ZtFileUpload::kNotInitialized);
        return false;
    }
    if (!s.gate.CanSend(UnscaledNow())) {
        if (callback) callback(false, ZtFileUpload::kDisabled);
        return false;
    }
    return true;
}

bool Refuse(const ZtFileUpload::UploadCallback& callback, const char* message) {
    if (callback) callback(false, message);
    return false;
}

void StartOnHost(engine::Routine routine, const std::shared_ptr<OnceCallback>& callback) {
    ZtFileUpload* host = EnsureComponentExists();
    if (host == nullptr) {
        (*callback)(false, ZtFileUpload::kNoComponent);
        return;
    }
    // If starting the routine throws, the callback still gets a failure, unless it has already
    // run; then the error is logged.
    try {
        host->StartCoroutine(std::move(routine));
    } catch (...) {
        ReportException(*callback, CurrentExceptionMessage());
    }
}

}  // namespace

void ZtFileUpload::Init(int appId, const std::string& path) {
    UploadState& s = Uploads();
    // A second call changes nothing: the first app id and address stay, even when the new ones
    // differ. A timeout set before Init is kept, since Init does not touch it.
    if (s.inited) {
        engine::Debug::Log("ZtFileUpload already initialized");
        return;
    }
    s.inited = true;
    auto object = engine::GameObject::Create(kObjectName);
    engine::DontDestroyOnLoad(object.get());
    s.host = object->AddComponent<ZtFileUpload>();
    s.uploadPath = path;
    s.appId = appId;
}

void ZtFileUpload::SetTimeout(int timeoutSeconds) { Uploads().timeout = timeoutSeconds; }

// The checks run from cheap to costly, with the file system asked last. The callback is moved into
// its once-only wrapper after the last refusal, because the refusals still need it.
void ZtFileUpload::UploadFile(const std::string& targetPath, const std::string& localPath, UploadCallback callback) {
    if (!PassesServiceChecks(callback)) return;
    if (targetPath.empty() || localPath.empty()) {
        Refuse(callback, kInvalidFileParameters);
        return;
    }
    if (!IsSafeTargetPath(targetPath)) {
        Refuse(callback, kUnsafeTargetPath);
        return;
    }
    // The error_code forms report trouble without throwing; a path that cannot be examined counts
    // as missing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(localPath, ec)) {
        Refuse(callback, kFileMissing);
        return;
    }
    const auto size = std::filesystem::file_size(localPath, ec);
    // Must come before the size comparison: on error file_size returns the largest possible value,
    // which would be reported as too large instead of missing.
    if (ec) {
        Refuse(callback, kFileMissing);
        return;
    }
    // This spares reading a file that is already too big; the reader applies the limit again
    // because the file can grow in between. A file of zero bytes passes here, whereas the buffer
    // form refuses empty data.
    if (size > static_cast<std::uintmax_t>(MaxFileSize)) {
        Refuse(callback, kTooLarge);
        return;
    }
    auto once = std::make_shared<OnceCallback>(std::move(callback));
    StartOnHost(UploadFileCoroutine(targetPath, localPath, once), once);
}

void ZtFileUpload::UploadFile(const std::string& targetPath, std::vector<std::uint8_t> fileData, UploadCallback callback) {
    if (!PassesServiceChecks(callback)) return;
    if (fileData.empty() || targetPath.empty()) {
        Refuse(callback, kInvalidDataParameters);
        return;
    }
    if (!IsSafeTargetPath(targetPath)) {
        Refuse(callback, kUnsafeTargetPath);
        return;
    }
    if (static_cast<std::int64_t>(fileData.size()) > MaxFileSize) {
        Refuse(callback, kTooLarge);
        return;
    }
    // The bytes are copied into a string because the hash and the form section both work on
    // strings; shared ownership lets the pool job and the routine hold it together.
    auto bytes = std::make_shared<std::string>(fileData.begin(), fileData.end());
    fileData = {};
    auto once = std::make_shared<OnceCallback>(std::move(callback));
    StartOnHost(UploadBufferCoroutine(targetPath, std::move(bytes), once), once);
}

// Without a callback, refusals are silent; a failed request still shows in the log and in the
// gate's count.
void ZtFileUpload::UploadFile(const std::string& targetPath, std::vector<std::uint8_t> fileData) {
    UploadFile(targetPath, std::move(fileData), UploadCallback());
}

// Accepts relative paths whose parts are all real names. "a/b.txt" passes; "/a", "a//b", "a/../b"
// and "a/b/" do not. Dots within a name, as in "a..b", are allowed.
bool ZtFileUpload::IsSafeTargetPath(std::string_view targetPath) {
    if (targetPath.empty() || targetPath.front() == '/') return false;
    if (targetPath.find('\\') != std::string_view::npos || targetPath.find('\0') != std::string_view::npos) return false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = targetPath.find('/', at);
        const std::string_view part = targetPath.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        // A trailing slash is caught here too: for "a/" the next part starts at the end of the
        // text and is empty.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

// "a/b/c.txt" gives "a/b"; a bare "c.txt" gives "/", so the form's path field is not empty for a
// file without a folder.
std::string ZtFileUpload::DirectoryPart(std::string_view targetPath) {
    const auto slash = targetPath.rfind('/');
    return slash == std::string_view::npos ? std::string("/") : std::string(targetPath.substr(0, slash));
}

// The counterpart of DirectoryPart, split at the same last slash: "a/b/c.txt" and "c.txt" both
// give "c.txt".
std::string ZtFileUpload::FileNamePart(std::string_view targetPath) {
    const auto slash = targetPath.rfind('/');
    return std::string(slash == std::string_view::npos ? targetPath : targetPath.substr(slash + 1));
}

bool ZtFileUpload::IsInited() { return Uploads().inited; }
int ZtFileUpload::AppId() { return Uploads().appId; }
std::string ZtFileUpload::UploadPath() { return Uploads().uploadPath; }
int ZtFileUpload::Timeout() { return Uploads().timeout; }
bool ZtFileUpload::SendingEnabled() { return Uploads().gate.enable; }
int ZtFileUpload::FailCount() { return Uploads().gate.failCount; }
int ZtFileUpload::LastFailTime() { return Uploads().gate.lastFailTime; }

// Only looks: unlike EnsureComponentExists it does not re-create a lost host, so null can be
// returned while the service is initialised.
ZtFileUpload* ZtFileUpload::component() {
    auto host = Uploads().host.lock();
    return host && engine::Object::IsAlive(host.get()) ? host.get() : nullptr;
}

void ZtFileUpload::ResetForTests() {
    UploadState& s = Uploads();
    // The old host is destroyed at once, before the record is cleared, so a following Init does
    // not leave two hosts side by side.
    if (auto host = s.host.lock(); host && engine::Engine::IsStarted() && engine::Object::IsAlive(host->gameObject())) {
        engine::DestroyImmediate(host->gameObject());
    }
    s = UploadState{};
}

// Stays armed until a buffer routine starts hashing; an upload refused earlier does not use it up.
// A message "x" reaches the callback as "Upload exception: x", and an empty one means no fault.
void ZtFileUpload::FailNextHashForTests(std::string message) { Uploads().failNextHash = std::move(message); }

}  // namespace Zt
