#pragma once
// The log uploads that GameLogUtil and ADLocalLog both carry: the target path of a file handed
// to the telemetry uploader, and multipart posts of a file or of a byte range of a file through
// the HTTP client, whose answer reaches the scripts as the HTTP result of the given id. The HTTP
// client and the telemetry uploader sit above the foundation: the root installs them at start-up
// as the Transport.
//
// Posts are refused (false, and Logger::Error with the message below) before anything is sent:
// a bad range, a missing file, a range past the file's end, or a read error. Nothing here logs
// the bytes sent or the address's query.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {
class WebRequest;
}

namespace LogUpload {

// How the uploads leave the app. `post` starts the HTTP client's id-based request routine for a
// prepared request; `upload` hands a file to the telemetry uploader under a target path, its
// result reaching the scripts. A post or upload without its part installed is refused with
// Logger::Error (kNoTransport) and nothing is sent.
struct Transport {
    std::function<void(const std::string& id, std::shared_ptr<engine::WebRequest> request)> post;
    std::function<void(const std::string& target, const std::string& filepath)> upload;
};
void SetTransport(Transport transport);
// Hands filepath to the installed uploader; false (and the error) when there is none.
bool Upload(const std::string& target, const std::string& filepath);

inline constexpr const char* kNoTransport = "LogUpload error: no transport is installed for the upload.";

inline constexpr const char* kRangeRefused =
    "SendFileSegmentToServer error: start is less then 0 or end start more than end.";
inline constexpr const char* kFileNotFound = "SendFileSegmentToServer error: File not found.";
inline constexpr const char* kEndPastFile = "SendFileSegmentToServer error: endindex more than file length.";

// "{0}/{1}/{2}_{3}_{4}.txt" with every blank as "_". product, folder and prefix each name one
// path part: "/", "\\" and NUL become "_", and a whole "." or ".." becomes "_".
std::string TargetPath(const std::string& product, const std::string& folder, const std::string& prefix,
                       const std::string& name, std::int64_t unixSeconds);

// One path part made safe as TargetPath does it.
std::string PathSegment(std::string text);

// Posts bytes [start, end) of filepath as one multipart file section (field name fieldname,
// file name the file's name with surrounding blanks trimmed, content type
// "multipart/form-data") to url, the HTTP client's id-based request routine running on
// CoroutineManager. With closeDayFile the day file GameLogUtil holds open is closed first
// when it is this file. "send log success" is logged once the post starts.
bool PostSegment(const std::string& id, const std::string& url, const std::string& filepath, std::int32_t start,
                 std::int32_t end, const std::string& fieldname, bool closeDayFile);

// Posts the whole file the same way; false (and nothing posted) when it is missing or unreadable.
bool PostWhole(const std::string& id, const std::string& url, const std::string& filepath,
               const std::string& fieldname);

// For tests: runs after a file's length is checked and before its bytes are read (a file that
// shrinks in between is a read error); nullptr removes it. Main thread only.
void SetBeforeReadHook(std::function<void()> hook);

}  // namespace LogUpload
