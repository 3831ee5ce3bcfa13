/*
 * Reads a log file or a byte range of one into memory and passes it to the installed transport as
 * a multipart request, or hands a file path to the installed uploader. The two post functions
 * check the file, read it through ReadFile and meet in StartPost. ReadFile reports failures by
 * throwing, and the post functions turn those into a logged error and false. The transport has to
 * be set first, as without it nothing leaves.
 */
#include "core/LogUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "engine/WebRequest.h"

namespace LogUpload {

namespace {

namespace fs = std::filesystem;

// The tests' hook between a file's length and its bytes (empty: nothing runs).
std::function<void()>& BeforeRead() {
    static std::function<void()> hook;
    return hook;
}

// A read-only descriptor that closes itself.
class ReadFile {
public:
    // O_CLOEXEC keeps the descriptor out of programs started by exec. When the constructor throws,
    // the destructor does not run, so an invalid descriptor is never closed.
    explicit ReadFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(fmt::format("cannot open \"{}\": {}", path, std::strerror(errno)));
    }
    ~ReadFile() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Asks the open descriptor rather than the path, so the length belongs to the same file that
    // Read uses even if the path is replaced meanwhile.
    std::int64_t Length() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw std::runtime_error(std::string("cannot read the file's length: ") + std::strerror(errno));
        return st.st_size;
    }
    // Reads exactly count bytes from offset; a short read is an error.
    std::string Read(std::int64_t offset, std::size_t count) const {
        if (BeforeRead()) BeforeRead()();
        std::string bytes(count, '\0');
        std::size_t done = 0;
        while (done < count) {
            // pread may return fewer bytes than asked, so the loop continues behind what it has:
            // of 100 bytes with 60 read, the next call asks for 40 at offset + 60. An interrupted
            // call is repeated, and 0 means the end of the file came before count was reached.
            const ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(errno));
            if (n == 0) throw std::runtime_error("cannot read the file: it ended early");
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    int fd_;
};

std::string TrimBlanks(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a failed status query count as "not a file" instead of
    // throwing.
    return !path.empty() && fs::is_regular_file(path, ec);
}

Transport& Installed() {
    static Transport transport;
    return transport;
}

// True means the request was handed to the transport; it says nothing about the server's answer.
bool StartPost(const std::string& id, const std::string& url, const std::string& filepath, std::string bytes,
               const std::string& fieldname) {
    const auto& post = Installed().post;
    if (!post) {
        Logger::Error(kNoTransport);
        return false;
    }
    const std::string fileName = TrimBlanks(fs::path(filepath).filename().string());
    auto www = engine::WebRequest::Post(
        url, {engine::MultipartSection::File(fieldname, std::move(bytes), fileName, "multipart/form-data")});
    post(id, std::move(www));
    return true;
}

}  // namespace

// "a/b" becomes "a_b" and ".." becomes "_", so a part can neither add a folder level nor step out
// of one. Dots inside a longer name stay.
std::string PathSegment(std::string text) {
    for (char& c : text) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    if (text == "." || text == "..") text = "_";
    return text;
}

// The parts are cleaned before formatting so that only the two slashes of the pattern remain. "My
// App", "logs", "p", "a/b" and 5 give "My_App/logs/p_a_b_5.txt".
std::string TargetPath(const std::string& product, const std::string& folder, const std::string& prefix,
                       const std::string& name, std::int64_t unixSeconds) {
    std::string target = fmt::format("{0}/{1}/{2}_{3}_{4}.txt", PathSegment(product), PathSegment(folder),
                                     PathSegment(prefix), PathSegment(name), unixSeconds);
    for (char& c : target) {
        if (c == ' ') c = '_';
    }
    return target;
}

void SetBeforeReadHook(std::function<void()> hook) { BeforeRead() = std::move(hook); }

void SetTransport(Transport transport) { Installed() = std::move(transport); }

bool Upload(const std::string& target, const std::string& filepath) {
    const auto& upload = Installed().upload;
    if (!upload) {
        Logger::Error(kNoTransport);
        return false;
    }
    upload(target, filepath);
    return true;
}

bool PostSegment(const std::string& id, const std::string& url, const std::string& filepath, std::int32_t start,
                 std::int32_t end, const std::string& fieldname, bool closeDayFile) {
    // The range is half open, so start 10 and end 30 mean 20 bytes, and an empty range is refused.
    if (start < 0 || end <= start) {
        Logger::Error(kRangeRefused);
        return false;
    }
    if (!IsFile(filepath)) {
        Logger::Error(kFileNotFound);
        return false;
    }
    // The day file is compared by file name alone. The lock covers the check and the close
    // together and is released before the file is read.
    if (closeDayFile) {
        std::lock_guard lock(GameLogUtil::DayFileLock());
        if (GameLogUtil::IsLogFileOpen() && fs::path(filepath).filename().string() == GameLogUtil::LastFileName()) {
            GameLogUtil::CloseLogFile();
        }
    }
    std::string bytes;
    try {
        ReadFile file(filepath);
        // end may equal the length, since the byte at end is not part of the range.
        if (file.Length() < end) {
            Logger::Error(kEndPastFile);
            return false;
        }
        // The cast cannot wrap, because end is greater than start at this point.
        bytes = file.Read(start, static_cast<std::size_t>(end - start));
    } catch (const std::exception& e) {
        // A part of the range unread would be posted as zeros: nothing goes out instead.
        Logger::Error(std::string("SendFileSegmentToServer error: ") + e.what());
        return false;
    }
    if (!StartPost(id, url, filepath, std::move(bytes), fieldname)) return false;
    Logger::Infor("send log success");
    return true;
}

bool PostWhole(const std::string& id, const std::string& url, const std::string& filepath,
               const std::string& fieldname) {
    // Unlike PostSegment, a missing file is refused here without a log entry.
    if (!IsFile(filepath)) return false;
    std::string bytes;
    try {
        ReadFile file(filepath);
        // An empty file reads as zero bytes and is still posted.
        bytes = file.Read(0, static_cast<std::size_t>(file.Length()));
    } catch (const std::exception& e) {
        Logger::Error(std::string("SendFileToServer error: ") + e.what());
        return false;
    }
    return StartPost(id, url, filepath, std::move(bytes), fieldname);
}

}  // namespace LogUpload
