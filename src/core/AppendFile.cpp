/*
 * Appends bytes to a file through a raw POSIX descriptor; AppendFile owns the descriptor, and
 * WriteAll does the looping beneath its writes.
 */
#include "core/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

// If write takes 6 of 10 bytes, the next round sends the other 4 from offset 6. A zero result
// counts as an error, since retrying it could spin forever. On success error is left untouched.
std::size_t WriteAll(int fd, std::string_view bytes, std::string& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void AppendFile::Open(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(fmt::format("cannot open \"{}\": {}", path, std::strerror(errno)));
    fd_ = fd;
}

void AppendFile::Append(std::string_view bytes) {
    std::string error;
    if (Write(bytes, error) < bytes.size()) throw std::runtime_error("cannot write the log file: " + error);
}

std::int64_t AppendFile::Length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        throw std::runtime_error(fmt::format("cannot read the log file's length: {}", std::strerror(errno)));
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::string AppendFile::Close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    // Cleared before closing, so even a failed close is not repeated on a number the system may
    // have handed out again.
    fd_ = -1;
    if (::close(fd) != 0) return std::strerror(errno);
    return {};
}
