/*
 * Gives the module its file access: name checks, whole-file reads, replacing writes and MD5 sums.
 * Writes and copies fill a temporary file beside the target and then rename it over the target, so
 * a failure on the way leaves the old file in place. Functions that change files report trouble by
 * throwing FileError, except deletion, which returns a flag. Reads and length queries return an
 * empty result or -1 instead.
 */
#include "hotupdate/morvane/Files.h"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace morvane {

bool IsSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // The two dots are searched for anywhere, not just as a path part, so "a..b" is refused as
    // well as "../a".
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        if (c == '\\' || c == ':' || c == '\0') return false;
    }
    return true;
}

std::optional<std::string> JoinInside(std::string_view folder, std::string_view name) {
    if (!IsSafeName(name)) return std::nullopt;
    std::string path(folder);
    path += '/';
    path += name;
    return path;
}

std::int64_t FileLength(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // A folder or other non-regular file counts as missing, so FileExists is false for it too.
    if (ec || !fs::is_regular_file(status)) return -1;
    auto size = fs::file_size(path, ec);
    if (ec) return -1;
    return static_cast<std::int64_t>(size);
}

bool FileExists(const std::string& path) { return FileLength(path) >= 0; }

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    in.seekg(0, std::ios::end);
    auto end = in.tellg();
    if (end < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(end));
    in.seekg(0);
    // An empty file skips the read and returns an empty string, which differs from the nullopt of
    // a failed read.
    if (!data.empty() && !in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
    return data;
}

void CreateParentFolder(const std::string& path) {
    auto parent = fs::path(path).parent_path();
    // A bare file name has no parent part, so there is nothing to create.
    if (parent.empty()) return;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw FileError("Cannot create folder " + parent.string() + ": " + ec.message());
}

namespace {

// The process id separates processes and the counter separates calls within one, so parallel
// writers of the same target do not share a temporary file. Staying beside the target keeps the
// later rename within one folder.
std::string TempNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

void WriteAndSync(const std::string& path, std::string_view data, bool sync) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw FileError("Cannot write " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop continues from the count already
    // written. An interrupted call is repeated with the same position.
    while (done < data.size()) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            throw FileError("Cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = !sync || ::fsync(fd) == 0;
    // This value matters only if fsync failed. A close error replaces it only when fsync went
    // well, so the first failure is the one reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) throw FileError("Cannot write " + path + ": " + std::strerror(err));
}

void RenameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        throw FileError("Cannot move " + from + " to " + to + ": " + std::strerror(err));
    }
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view data, bool sync) {
    CreateParentFolder(path);
    auto temp = TempNameBeside(path);
    try {
        WriteAndSync(temp, data, sync);
        RenameOver(temp, path);
    } catch (...) {
        // The target has not been touched at this point; only the temporary file has to go before
        // the error is passed on.
        std::remove(temp.c_str());
        throw;
    }
}

void CopyFileReplace(const std::string& from, const std::string& to) {
    CreateParentFolder(to);
    auto temp = TempNameBeside(to);
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::remove(temp.c_str());
        throw FileError("Cannot copy " + from + " to " + to + ": " + ec.message());
    }
    // The copy is reopened just to flush it to disk before the rename makes it visible. This is
    // best effort: the results are not checked.
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    try {
        RenameOver(temp, to);
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

void MoveFileReplace(const std::string& from, const std::string& to) {
    CreateParentFolder(to);
    if (std::rename(from.c_str(), to.c_str()) == 0) return;
    // EXDEV means the two paths lie on different file systems, where rename cannot work. Any other
    // error is final.
    if (errno != EXDEV) {
        int err = errno;
        throw FileError("Cannot move " + from + " to " + to + ": " + std::strerror(err));
    }
    CopyFileReplace(from, to);
    // The source is removed only after the copy is in place, since CopyFileReplace throws on
    // failure and leaves the source as it was.
    std::remove(from.c_str());
}

bool DeleteFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // The result depends on the file being gone, not on having removed it, so a file that was
    // already absent gives true.
    return !fs::exists(path, ec);
}

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string ToHex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so the byte 0xAF becomes "af".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        throw FileError("MD5 unavailable");
    }
    return ToHex(digest, length);
}

std::optional<std::string> Md5File(const std::string& path, std::uint64_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        ::close(fd);
        return std::nullopt;
    }
    // An offset beyond the end is no error: the first read then returns 0 and the result is the
    // MD5 of no bytes.
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Reads go through one block of 131072 bytes, so memory use does not grow with the file.
    std::vector<char> buffer(1 << 17);
    for (;;) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    return ToHex(digest, length);
}

}  // namespace morvane
