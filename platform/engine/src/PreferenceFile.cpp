/*
 * Keeps typed values in memory and mirrors them in a versioned JSON file. Reading goes through
 * ParseStore into values_, and a file that cannot be parsed is set aside; saving goes through
 * SerializeStore into WriteFileAtomically, which replaces the file in one rename. Public store
 * methods take mutex_, and the Locked helpers expect it held. Set, Delete and DeleteAll change
 * memory and mark it dirty, so their effect reaches the disk with Save or Detach. Text that is not
 * UTF-8 travels as base64, because JSON strings cannot carry it.
 */
#include "PreferenceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Debug.h"

namespace engine::detail {
namespace {

using nlohmann::json;

constexpr int kStoreVersion = 1;

[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& file) {
    // Read first, before building the message can change it.
    int code = errno;
    throw std::system_error(code, std::generic_category(), fmt::format("{} '{}'", what, file.string()));
}

// Owns one descriptor and closes it on scope exit, so the throwing paths of WriteFileAtomically
// leak none. Copying is off because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (a delayed write error shows here).
    int Close() {
        int fd = fd_;
        // Cleared before closing, so the destructor does not close a number that may by then
        // belong to another file.
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

// Decodes each sequence to its code point so that the range checks can reject well-formed bits
// with a forbidden value. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes; C0 80 gives 0, overlong
// for two bytes, and fails. Empty text is valid.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte must lie inside the text: a lone C3 at the end fails here,
        // before the loop reads past it.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes into four characters of six bits, with '=' filling the last group: "M" (0x4D)
// gives the digits 19 and 16 and two pads, so "TQ==".
std::string Base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kBase64Chars[(v >> 18) & 63];
        out += kBase64Chars[(v >> 12) & 63];
        out += kBase64Chars[(v >> 6) & 63];
        out += kBase64Chars[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kBase64Chars[(v >> 18) & 63];
        out += kBase64Chars[(v >> 12) & 63];
        out += i + 1 < in.size() ? kBase64Chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Wrong length, foreign characters, whitespace and misplaced padding give nullopt, while empty
// input gives an empty string.
std::optional<std::string> Base64Decode(std::string_view in) {
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = in[i + k];
            unsigned d;
            if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A');
            else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 26);
            else if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0' + 52);
            else if (c == '+') d = 62;
            else if (c == '/') d = 63;
            else if (c == '=' && i + 4 == in.size() && k >= 2) {
                // Padding adds zero bits so the byte shifts stay the same, and pad then holds back
                // the bytes that were not there: "TQ==" yields v = 0x4D0000 and one byte.
                d = 0;
                ++pad;
            } else {
                return std::nullopt;
            }
            // Once padding has begun no data character may follow, so "TQ=A" is refused.
            if (pad > 0 && c != '=') return std::nullopt;
            v = (v << 6) | d;
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

// Texts that are not UTF-8 (a store keeps bytes as given) are written as base64.
void PutText(json& entry, const char* member, const std::string& text) {
    if (IsValidUtf8(text)) {
        entry[member] = text;
    } else {
        entry[std::string(member) + "_base64"] = Base64Encode(text);
    }
}

// The plain member wins over the _base64 one. A plain member of the wrong type gives nullopt
// without trying the other.
std::optional<std::string> GetText(const json& entry, const char* member) {
    if (auto it = entry.find(member); it != entry.end()) {
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    if (auto it = entry.find(std::string(member) + "_base64"); it != entry.end()) {
        if (!it->is_string()) return std::nullopt;
        return Base64Decode(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

// exists tells whether the file could be opened, since a missing file and an empty one both return
// empty text.
std::string ReadWholeFile(const std::filesystem::path& file, bool& exists) {
    std::ifstream in(file, std::ios::binary);
    exists = static_cast<bool>(in);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The order carries the guarantee: data is flushed and closed before the rename, because a rename
// that reached the disk first could leave a half-written file after a crash.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) throw std::system_error(ec, fmt::format("cannot create the folder of '{}'", file.string()));
    }
    // A temporary file left by an earlier crash is removed first, so the new one is created
    // with exactly `mode` and never inherits a wider one.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) ThrowErrno("cannot remove", tmp);
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) ThrowErrno("cannot create", tmp);
    // errno is kept across the unlink, which can overwrite it, so the exception names the first
    // failure.
    auto fail = [&](const char* what) {
        int code = errno;
        ::unlink(tmp.c_str());
        errno = code;
        ThrowErrno(what, tmp);
    };
    // open applies the umask, so 0644 under umask 077 would give 0600; fchmod sets the exact bits.
    if (::fchmod(fd.get(), mode) != 0) fail("cannot set the mode of");
    size_t written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than asked, so the loop goes on from written; a call
        // interrupted by a signal is retried.
        ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail("cannot flush");
    if (fd.Close() != 0) fail("cannot close");
    if (::rename(tmp.c_str(), file.c_str()) != 0) fail("cannot rename into place");
    // Flush the folder so that the rename itself survives a power loss.
    std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The new content is already in place, so a failure to open or flush the folder does not
    // throw.
    FileDescriptor dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());
}

// Entries form an array of objects, not one object indexed by key, which lets a key that is not
// UTF-8 use the _base64 member too. The map is sorted, so equal stores give equal text.
std::string SerializeStore(const StoreMap& values) {
    json entries = json::array();
    for (const auto& [key, value] : values) {
        json entry = json::object();
        PutText(entry, "key", key);
        if (const int* i = std::get_if<int>(&value)) {
            entry["type"] = "int";
            entry["value"] = *i;
        } else if (const float* f = std::get_if<float>(&value)) {
            entry["type"] = "float";
            // JSON has no number for these, so they are written as strings that ParseStore maps
            // back. A finite float widens to double exactly and narrows back to the same value.
            if (std::isnan(*f)) entry["value"] = "NaN";
            else if (std::isinf(*f)) entry["value"] = *f > 0 ? "Infinity" : "-Infinity";
            else entry["value"] = static_cast<double>(*f);
        } else {
            entry["type"] = "string";
            PutText(entry, "value", std::get<std::string>(value));
        }
        entries.push_back(std::move(entry));
    }
    json doc = {{"version", kStoreVersion}, {"entries", std::move(entries)}};
    return doc.dump(1, '\t') + "\n";
}

// A fault in the document as a whole throws; a fault in one entry drops that entry alone. When a
// key occurs twice, the later readable entry wins.
StoreMap ParseStore(std::string_view text, std::string* skipped) {
    json doc = json::parse(text.begin(), text.end());  // throws json::parse_error on bad text
    if (!doc.is_object()) throw std::runtime_error("the store is not a JSON object");
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer())
        throw std::runtime_error("the store has no integer \"version\"");
    if (version->get<long long>() != kStoreVersion)
        throw std::runtime_error(fmt::format("unknown store version {}", version->get<long long>()));
    auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_array()) throw std::runtime_error("the store has no \"entries\" array");
    StoreMap values;
    size_t index = 0;
    for (const json& entry : *entries) {
        // index is captured by reference and raised before the first use, so the first entry is
        // reported as 1.
        auto skip = [&](const std::string& why) {
            if (skipped) *skipped += fmt::format("entry {}: {}\n", index, why);
        };
        ++index;
        if (!entry.is_object()) {
            skip("not an object");
            continue;
        }
        std::optional<std::string> key = GetText(entry, "key");
        auto type = entry.find("type");
        auto value = entry.find("value");
        if (!key) {
            skip("no key");
            continue;
        }
        if (type == entry.end() || !type->is_string()) {
            skip("no type");
            continue;
        }
        const std::string& t = type->get_ref<const std::string&>();
        if (t == "int") {
            // The unsigned test comes before the signed reads, which would wrap:
            // 18446744073709551615 would become -1 and pass as an int. A number written as 3.0 is
            // a float to the parser and is skipped.
            if (value == entry.end() || !value->is_number_integer() ||
                (value->is_number_unsigned() && value->get<unsigned long long>() > std::numeric_limits<int>::max()) ||
                value->get<long long>() < std::numeric_limits<int>::min() ||
                value->get<long long>() > std::numeric_limits<int>::max()) {
                skip("bad int value");
                continue;
            }
            values[*key] = static_cast<int>(value->get<long long>());
        } else if (t == "float") {
            // An integer is accepted as well, so 2 reads as 2.0f.
            if (value != entry.end() && value->is_number()) {
                values[*key] = static_cast<float>(value->get<double>());
            } else if (value != entry.end() && value->is_string() &&
                       (*value == "NaN" || *value == "Infinity" || *value == "-Infinity")) {
                float f = *value == "NaN"        ? std::numeric_limits<float>::quiet_NaN()
                          : *value == "Infinity" ? std::numeric_limits<float>::infinity()
                                                 : -std::numeric_limits<float>::infinity();
                values[*key] = f;
            } else {
                skip("bad float value");
            }
        } else if (t == "string") {
            std::optional<std::string> s = GetText(entry, "value");
            if (!s) {
                skip("bad string value");
                continue;
            }
            values[*key] = std::move(*s);
        } else {
            skip("unknown type \"" + t + "\"");
        }
    }
    return values;
}

void KeyValueStore::Attach(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    ReadLocked();
}

// Saving must come before the clearing, since it needs the path, the values and the dirty flag. A
// failed save is logged and the store is emptied all the same.
void KeyValueStore::Detach() {
    std::lock_guard lock(mutex_);
    SaveLocked();
    file_.clear();
    values_.clear();
    dirty_ = false;
}

void KeyValueStore::Reload() {
    std::lock_guard lock(mutex_);
    ReadLocked();
}

std::filesystem::path KeyValueStore::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

// The caller holds mutex_. Afterwards dirty_ is false and values_ holds what the file yielded, or
// nothing when there is no path, no file or no readable store.
void KeyValueStore::ReadLocked() {
    values_.clear();
    dirty_ = false;
    if (file_.empty()) return;
    bool exists = false;
    std::string text = ReadWholeFile(file_, exists);
    if (!exists) return;
    // A file readable by more people than the store allows is narrowed to the store's mode.
    struct stat st {};
    // Only surplus bits trigger the change: with fileMode_ 0644, a file at 0666 has 0022 too many
    // and is set to 0644, while one at 0600 stays as it is. This runs before parsing, so a file
    // moved aside is narrowed too.
    if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 0777 & ~fileMode_) != 0) ::chmod(file_.c_str(), fileMode_);
    try {
        std::string skipped;
        values_ = ParseStore(text, &skipped);
        if (!skipped.empty())
            Debug::LogWarning(fmt::format("{}: skipped unreadable entries of '{}':\n{}", label_, file_.string(), skipped));
    } catch (const std::exception& e) {
        // Keep the unreadable file for inspection instead of overwriting it at the next save.
        std::filesystem::path aside = file_;
        aside += ".corrupt";
        std::error_code ec;
        std::filesystem::rename(file_, aside, ec);
        Debug::LogError(fmt::format("{}: cannot read '{}' ({}); starting empty, the file was moved to '{}'", label_,
                                    file_.string(), e.what(), aside.string()));
        values_.clear();
    }
}

// Returns a copy made under the lock, so the result stays valid when another thread changes the
// key. The map's transparent comparator looks up a string_view without building a string.
std::optional<StoreValue> KeyValueStore::Get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void KeyValueStore::Set(std::string_view key, StoreValue value) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        values_.emplace(std::string(key), std::move(value));
    } else {
        it->second = std::move(value);
    }
    dirty_ = true;
}

bool KeyValueStore::Has(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.find(key) != values_.end();
}

void KeyValueStore::Delete(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // Nothing was removed, so there is no new change to save.
    if (it == values_.end()) return;
    values_.erase(it);
    dirty_ = true;
}

void KeyValueStore::DeleteAll() {
    std::lock_guard lock(mutex_);
    if (!values_.empty()) dirty_ = true;
    values_.clear();
}

bool KeyValueStore::Save() {
    std::lock_guard lock(mutex_);
    return SaveLocked();
}

// The caller holds mutex_ for the whole write, so other store calls wait for the disk. No path
// gives false even without changes; an unchanged store gives true without touching the file.
bool KeyValueStore::SaveLocked() {
    if (file_.empty()) return false;
    if (!dirty_) return true;
    try {
        WriteFileAtomically(file_, SerializeStore(values_), fileMode_);
        // Reached only when the write did not throw, so a failed save stays dirty and the next
        // Save tries again.
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        Debug::LogError(fmt::format("{}: save failed: {}", label_, e.what()));
        return false;
    }
}

}  // namespace engine::detail
