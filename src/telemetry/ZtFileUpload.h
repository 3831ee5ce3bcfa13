#pragma once
// ZtFileUpload: the telemetry SDK's file uploader. It posts one file, or one buffer of bytes, to
// the telemetry back end's upload endpoint as a multipart form carrying the bytes' MD5:
//
//   "appId"    the app id as decimal text
//   "path"     the target path up to its last "/", or "/" when it has none
//   "fileMD5"  the MD5 of the bytes, 32 lower-case hex digits
//   "file"     the bytes, named after the target path's part after its last "/",
//              content type "application/octet-stream"
//
// POST to the upload address with the time-out (30 s unless SetTimeout) and "User-Agent:
// ztfileupload". An upload makes up to 3 tries, 1 s of real time apart (a paused game does not
// hold them back), each with a newly built form; only when all three fail does it count as one
// failure (ZtSendGate: 5 failed uploads in a row switch sending off, one upload is let through
// per 60 s of unscaled time after the last failure, the first success switches it on again).
//
// A process-wide service whose state is static; its routines run on a component of the same
// class on the hidden, scene-surviving object "ZtFileUpload", re-created on the next call when
// it was destroyed. Reading the file and hashing it run on pooled worker threads
// (engine::ThreadPool); the routine polls them once per frame, so neither blocks the frame. The
// whole file is held in memory, which the 100 MiB limit bounds.
//
// The callback is called exactly once per call, on the main thread:
//   - at once, inside UploadFile, when a check refuses the call (texts below, in check order);
//   - "Failed to read file: <why>" when the file cannot be read;
//   - true and the reply body as text on success;
//   - false and the request's error text after the third failed try (also logged at error
//     level, "ZtFileUpload: Upload failed - Error: {0}, Response Code: {1}, Response: {2}");
//   - false and "Upload exception: <message>" when hashing fails or anything else in the
//     routine throws. When the callback itself throws after it has been called, the failure is
//     logged as an error instead of calling it a second time.
// Routines end with their host: a host destroyed while an upload runs ends that upload without
// a callback. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"

namespace Zt {

// An upload's result record as the back end describes it. The service passes the reply body
// through as text and does not fill it.
struct UploadInfo {
    std::string AppId;
    std::string Path;
    std::string FilePath;
    std::string FileName;
    std::int64_t FileSize = 0;
    std::string FileMD5;
    std::string FileURL;
    bool IsOverwrite = false;
    std::string Message;
};

class ZtFileUpload : public engine::GameBehaviour {
public:
    using UploadCallback = std::function<void(bool success, const std::string& msg)>;

    static constexpr int DefaultTimeout = 30;
    static constexpr int RetryMaxCount = 3;
    static constexpr std::int64_t MaxFileSize = 104857600;  // 100 MiB; exactly this much is accepted

    // The refusals, in the order they are checked.
    static constexpr const char* kNotInitialized = "ZtFileUpload not initialized";
    static constexpr const char* kDisabled = "Upload is disabled due to previous failures";
    static constexpr const char* kInvalidFileParameters = "Invalid parameters: targetPath and localPath are required";
    static constexpr const char* kInvalidDataParameters = "Invalid parameters: targetPath and fileData are required";
    static constexpr const char* kUnsafeTargetPath =
        "Invalid targetPath: empty, \".\" or \"..\" segments, a leading \"/\", \"\\\" and NUL are not allowed";
    static constexpr const char* kFileMissing = "Local file does not exist";
    static constexpr const char* kTooLarge = "File too large, max size is 100MB";
    static constexpr const char* kNoComponent = "ZtFileUpload component could not be created";
    static constexpr const char* kNoComponentDuringRead = "ZtFileUpload component could not be created during file read";

    std::string TypeName() const override { return "Zt.ZtFileUpload"; }

    // The first call keeps the app id and the upload address and creates the host object; every
    // later call only logs "ZtFileUpload already initialized".
    static void Init(int appId, const std::string& path);
    // The time-out of requests started later, in seconds.
    static void SetTimeout(int timeoutSeconds);

    // Uploads a local file under targetPath. The target names a file in a folder on the server
    // and is partly built from script input, so it must be a relative path of named parts: an
    // empty, "." or ".." part, a leading "/", a "\" or a NUL is refused (kUnsafeTargetPath).
    static void UploadFile(const std::string& targetPath, const std::string& localPath, UploadCallback callback);
    // Uploads a buffer (an empty one is refused as invalid parameters).
    static void UploadFile(const std::string& targetPath, std::vector<std::uint8_t> fileData, UploadCallback callback);
    static void UploadFile(const std::string& targetPath, std::vector<std::uint8_t> fileData);

    // Whether a target path is a relative path of named parts (see UploadFile).
    static bool IsSafeTargetPath(std::string_view targetPath);
    // "path" and file name of the form for a target path.
    static std::string DirectoryPart(std::string_view targetPath);
    static std::string FileNamePart(std::string_view targetPath);

    // ---- state (tests and diagnostics) ----
    static bool IsInited();
    static int AppId();
    static std::string UploadPath();
    static int Timeout();
    static bool SendingEnabled();
    static int FailCount();
    static int LastFailTime();
    static ZtFileUpload* component();

    // Back to the uninitialised state (host object destroyed when the engine runs).
    static void ResetForTests();
    // Makes the next hash task fail with this message (tests of the exception path).
    static void FailNextHashForTests(std::string message);
};

}  // namespace Zt
