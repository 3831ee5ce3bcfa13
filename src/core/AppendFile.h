#pragma once
// A file opened for appending, for the log writers. O_APPEND: every write lands at the end the
// file has at that moment, whoever else appended since, so writers that share a file never
// overwrite each other. The descriptor is closed with its owner.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes all of `bytes` to the open descriptor, looping on short writes and interruptions;
// returns how many bytes went out before an error, with the error's text in `error`.
std::size_t WriteAll(int fd, std::string_view bytes, std::string& error);

class AppendFile {
public:
    AppendFile() = default;
    // Opens at once (see Open).
    explicit AppendFile(const std::string& path) { Open(path); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() { Close(); }

    // Opens (creating it, mode 0644) the file at `path`, closing the one open before; throws
    // std::runtime_error "cannot open \"<path>\": <reason>".
    void Open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // All of `bytes` at the end; returns how many went out before an error (see WriteAll).
    std::size_t Write(std::string_view bytes, std::string& error) { return WriteAll(fd_, bytes, error); }
    // The same, throwing std::runtime_error "cannot write the log file: <reason>" unless all went out.
    void Append(std::string_view bytes);
    // The file's length now; throws std::runtime_error "cannot read the log file's length: <reason>".
    std::int64_t Length() const;
    // Closes (nothing when none is open); returns the error text of a failed close, empty on success.
    std::string Close();

private:
    int fd_ = -1;
};
