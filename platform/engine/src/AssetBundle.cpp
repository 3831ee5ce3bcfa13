/*
 * Reads and writes asset bundles: a container with a fixed header, a table of named entries and
 * then the assets' bytes. A bundle comes either from memory, where it keeps all its bytes, or from
 * a file, where only header and table are read at opening and asset bytes are fetched on load.
 * LoadAsset finds an entry, reuses a live object if it has one, and otherwise decodes it.
 * Asynchronous requests wait in AsyncLoads until PumpAsyncLoads finishes them, so that must be
 * called regularly. AssetBundleManifest separately records which bundles depend on which others.
 */
#include "engine/AssetBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/ProfilerRecorder.h"

namespace engine {

namespace {

constexpr char kMagic[4] = {'R', 'D', 'A', 'B'};
constexpr std::uint16_t kVersion = 1;
// magic, version, flags, container length, asset count
constexpr std::size_t kHeaderSize = 4 + 2 + 2 + 8 + 4;
// name length, type, offset, size (the name bytes follow the length)
constexpr std::size_t kEntryFixedSize = 2 + 1 + 8 + 8;

// The caller must have checked that `width` bytes exist at `pos`. The lowest byte comes first: the
// bytes 34 12 (hex) read with width 2 give 0x1234.
std::uint64_t ReadLe(std::string_view bytes, std::size_t pos, int width) {
    std::uint64_t v = 0;
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    return v;
}

void WriteLe(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Both the parser and the writer ask here, so a new AssetType beyond 9 is refused until this range
// is widened.
bool KnownType(std::uint8_t t) { return t >= 1 && t <= 9; }

// Drops the folders and everything from the first dot: "ui/home.png.bak" gives "home". A name that
// starts with a dot, such as ".cfg", is kept whole.
std::string_view StemOf(std::string_view name) {
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    auto dot = name.find('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Guards the list returned by LoadedList(); hold it for each access.
std::mutex g_loadedMutex;
std::vector<std::weak_ptr<AssetBundle>>& LoadedList() {
    static std::vector<std::weak_ptr<AssetBundle>> list;
    return list;
}

// The list holds weak pointers, so being listed does not keep a bundle alive. Entries of destroyed
// bundles are swept out at each registration, which keeps the list from growing without end.
void Register(const std::shared_ptr<AssetBundle>& bundle) {
    std::lock_guard lock(g_loadedMutex);
    auto& list = LoadedList();
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }), list.end());
    list.push_back(bundle);
}

// The table runs past the bytes read so far: read up to `bytes` of the container and parse again.
struct NeedMore {
    // Counted from the start of the container, not from the bytes already held.
    std::uint64_t bytes;
};

// Parses header and table from the first bytes of a container of `length` bytes (the header's
// length already checked against what is present). Throws AssetBundleError, or NeedMore when
// `bytes` ends inside the table and the container has more.
std::vector<AssetBundleEntry> ParseTable(std::string_view bytes, std::uint64_t length) {
    if (bytes.size() < kHeaderSize) throw AssetBundleError("asset bundle truncated: header needs 20 bytes, " + std::to_string(bytes.size()) + " present");
    if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) throw AssetBundleError("not an asset bundle (bad magic)");
    auto version = ReadLe(bytes, 4, 2);
    if (version != kVersion) throw AssetBundleError("unsupported asset bundle version " + std::to_string(version));
    auto count = ReadLe(bytes, 16, 4);
    // Dividing avoids the overflow that multiplying the count could cause, and the limit also
    // bounds the reserve below. A container of 100 bytes has 80 after the header, and 80 / 19
    // allows at most 4 entries.
    if (count > (length - kHeaderSize) / kEntryFixedSize) throw AssetBundleError("asset bundle table of " + std::to_string(count) + " entries does not fit");
    // `n` more bytes at `pos`: within the container, and within what was read.
    auto need = [&](std::size_t pos, std::uint64_t n, std::uint64_t entry) {
        // The container's end is tested first: a table that runs past it is an error, whereas one
        // that merely runs past the bytes read so far asks for more.
        if (length - pos < n) throw AssetBundleError("asset bundle table truncated at entry " + std::to_string(entry));
        if (bytes.size() - pos < n) throw NeedMore{pos + n};
    };
    std::vector<AssetBundleEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = kHeaderSize;
    std::unordered_set<std::string_view> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Asks for all 19 fixed bytes although the name sits between them, since no entry can be
        // shorter than that.
        need(pos, kEntryFixedSize, i);
        auto nameLength = static_cast<std::size_t>(ReadLe(bytes, pos, 2));
        pos += 2;
        if (nameLength == 0) throw AssetBundleError("asset bundle entry " + std::to_string(i) + " has an empty name");
        // The two length bytes are already consumed, so the name and the remaining 17 fixed bytes
        // are left.
        need(pos, nameLength + kEntryFixedSize - 2, i);
        AssetBundleEntry e;
        e.name.assign(bytes.substr(pos, nameLength));
        pos += nameLength;
        auto type = static_cast<std::uint8_t>(bytes[pos]);
        pos += 1;
        if (!KnownType(type)) throw AssetBundleError("asset " + e.name + " has unknown type " + std::to_string(type));
        e.type = static_cast<AssetType>(type);
        e.offset = ReadLe(bytes, pos, 8);
        e.size = ReadLe(bytes, pos + 8, 8);
        pos += 16;
        entries.push_back(std::move(e));
    }
    for (auto& e : entries) {
        // `pos` now marks the end of the table, so no asset may start before it. The size is
        // compared with the space left after the offset, because offset + size could overflow;
        // testing the offset against the length first keeps that subtraction from wrapping.
        if (e.offset < pos || e.offset > length || e.size > length - e.offset) {
            throw AssetBundleError("asset " + e.name + " lies outside its container");
        }
        // The set holds views into the entries' own names. That works only because `entries` no
        // longer grows at this point, as a reallocation could leave the views dangling.
        if (!names.insert(e.name).second) throw AssetBundleError("duplicate asset name: " + e.name);
    }
    return entries;
}

// What a bundle opened from a file first reads of it: the header, then up to this much of the
// container from its start, which holds the table of most bundles whole.
constexpr std::uint64_t kFirstRead = 64 * 1024;

}  // namespace

// The open container file of a bundle: the assets' bytes are read from it when they are loaded.
class AssetBundle::File {
public:
    // Takes ownership of the descriptor, which the destructor closes.
    File(std::string path, int fd, std::uint64_t start) : path_(std::move(path)), fd_(fd), start_(start) {}
    ~File() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // `size` bytes at `at` from the container's start; fewer when the file ends first.
    std::string Read(std::uint64_t at, std::uint64_t size) const {
        std::string out(static_cast<std::size_t>(size), '\0');
        std::size_t done = 0;
        while (done < out.size()) {
            // pread takes an explicit position and leaves the descriptor's own offset alone, so
            // reads do not disturb each other. It may return fewer bytes than asked, hence the
            // loop.
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(start_ + at + done));
            // A call interrupted by a signal is repeated instead of being reported as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw AssetBundleError("cannot read " + path_ + ": " + std::strerror(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        return out;
    }
    const std::string& path() const { return path_; }

    // Opens the container at `offset` of the file and reads its header and table only.
    static std::shared_ptr<File> Open(const std::string& path, std::uint64_t offset, std::vector<AssetBundleEntry>& entries,
                                      std::uint64_t& length) {
        // O_CLOEXEC keeps the descriptor from passing to programs started with exec.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw AssetBundleError("cannot open " + path + ": " + std::strerror(errno));
        // The descriptor gets its owner before any further check, so each throw below closes it.
        auto file = std::make_shared<File>(path, fd, offset);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size < 0) throw AssetBundleError("cannot read " + path);
        const auto fileSize = static_cast<std::uint64_t>(st.st_size);
        // The first test protects the subtraction in the second from wrapping when the offset lies
        // beyond the end of the file.
        if (offset > fileSize || fileSize - offset < kHeaderSize) {
            throw AssetBundleError("asset bundle truncated: " + path + " has no container header at offset " + std::to_string(offset));
        }
        std::string head = file->Read(0, kHeaderSize);
        if (head.size() < kHeaderSize) throw AssetBundleError("cannot read " + path);
        // The magic is tested before the length is used, so a foreign file is reported as such and
        // not as one of odd length.
        if (std::string_view(head).substr(0, 4) != std::string_view(kMagic, 4)) {
            throw AssetBundleError("not an asset bundle (bad magic): " + path + " at offset " + std::to_string(offset));
        }
        length = ReadLe(head, 8, 8);
        if (length < kHeaderSize) {
            throw AssetBundleError(path + ": asset bundle length " + std::to_string(length) + " is shorter than its header");
        }
        // The recorded length is held against the file before it sizes any read. Bytes after the
        // container are allowed, so several containers can share one file at different offsets.
        if (length > fileSize - offset) {
            throw AssetBundleError("asset bundle truncated: " + path + " records " + std::to_string(length) + " bytes, " +
                                   std::to_string(fileSize - offset) + " present");
        }
        // The first block after the header, never past the container.
        const std::uint64_t first = std::min<std::uint64_t>(length, kFirstRead);
        // The header is already in `head`, so only the rest is read: a container of 1000 bytes
        // needs 980 more, and an empty one of 20 bytes needs none.
        if (first > kHeaderSize) {
            std::string block = file->Read(kHeaderSize, first - kHeaderSize);
            if (block.size() != first - kHeaderSize) throw AssetBundleError("cannot read " + path + ": it ended while being read");
            head += block;
        }
        while (true) {
            try {
                entries = ParseTable(head, length);
                return file;
            } catch (const NeedMore& more) {
                // Only the part not yet read, at least doubling what is held.
                const std::uint64_t want = std::min<std::uint64_t>(length, std::max<std::uint64_t>(more.bytes, head.size() * 2));
                const auto have = static_cast<std::uint64_t>(head.size());
                std::string rest = file->Read(have, want - have);
                if (rest.size() != want - have) throw AssetBundleError("cannot read " + path + ": it ended while being read");
                head += rest;
            } catch (const AssetBundleError& e) {
                // ParseTable knows nothing of files, so the path is put in front of its message
                // here.
                throw AssetBundleError(path + ": " + e.what());
            }
        }
    }

private:
    std::string path_;
    int fd_;
    std::uint64_t start_;
};

const char* ToString(AssetType type) {
    switch (type) {
        case AssetType::Any: return "Any";
        case AssetType::Text: return "Text";
        case AssetType::Bytes: return "Bytes";
        case AssetType::DataObject: return "DataObject";
        case AssetType::Template: return "Template";
        case AssetType::Texture: return "Texture";
        case AssetType::Audio: return "Audio";
        case AssetType::BundleManifest: return "BundleManifest";
        case AssetType::AnimationClip: return "AnimationClip";
        case AssetType::VideoClip: return "VideoClip";
    }
    return "Unknown";
}

// Accepts anything; names and types are checked when Build() runs.
void AssetBundleWriter::Add(std::string name, AssetType type, std::string bytes) {
    items_.push_back(Item{std::move(name), type, std::move(bytes)});
}

// Works in passes, because the table precedes the bytes yet must state their offsets: the first
// pass checks the items and measures the table. One asset "a" of 5 bytes has a table of 19 + 1 =
// 20 bytes, so its data starts at 40 and the container is 45 long.
std::string AssetBundleWriter::Build() const {
    std::set<std::string_view> names;
    std::uint64_t tableSize = 0;
    for (auto& item : items_) {
        if (item.name.empty()) throw AssetBundleError("asset name is empty");
        // The name length is stored in two bytes, so 65535 is the longest that fits.
        if (item.name.size() > 0xFFFF) throw AssetBundleError("asset name is too long: " + item.name.substr(0, 64));
        if (!names.insert(item.name).second) throw AssetBundleError("duplicate asset name: " + item.name);
        if (!KnownType(static_cast<std::uint8_t>(item.type))) throw AssetBundleError("asset " + item.name + " has no concrete type");
        tableSize += kEntryFixedSize + item.name.size();
    }
    std::uint64_t total = kHeaderSize + tableSize;
    for (auto& item : items_) total += item.bytes.size();
    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    out.append(kMagic, 4);
    WriteLe(out, kVersion, 2);
    WriteLe(out, 0, 2);
    WriteLe(out, total, 8);
    WriteLe(out, items_.size(), 4);
    // Offsets count from the start of the container, not from the end of the table.
    std::uint64_t offset = kHeaderSize + tableSize;
    for (auto& item : items_) {
        WriteLe(out, item.name.size(), 2);
        out += item.name;
        WriteLe(out, static_cast<std::uint8_t>(item.type), 1);
        WriteLe(out, offset, 8);
        WriteLe(out, item.bytes.size(), 8);
        offset += item.bytes.size();
    }
    // The bytes must follow in the same order as the table entries, since the offsets were added
    // up in that order.
    for (auto& item : items_) out += item.bytes;
    return out;
}

std::vector<AssetBundleEntry> ParseAssetBundleTable(std::string_view bytes, std::uint64_t* containerLength) {
    if (bytes.size() < kHeaderSize) throw AssetBundleError("asset bundle truncated: header needs 20 bytes, " + std::to_string(bytes.size()) + " present");
    if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) throw AssetBundleError("not an asset bundle (bad magic)");
    auto version = ReadLe(bytes, 4, 2);
    if (version != kVersion) throw AssetBundleError("unsupported asset bundle version " + std::to_string(version));
    auto length = ReadLe(bytes, 8, 8);
    if (length < kHeaderSize) throw AssetBundleError("asset bundle length " + std::to_string(length) + " is shorter than its header");
    if (length > bytes.size()) {
        throw AssetBundleError("asset bundle truncated: records " + std::to_string(length) + " bytes, " + std::to_string(bytes.size()) + " present");
    }
    // Exactly the container is passed on, without bytes that follow it. As everything is present,
    // ParseTable has no cause to throw NeedMore, which callers of this function would not expect.
    auto entries = ParseTable(bytes.substr(0, static_cast<std::size_t>(length)), length);
    // Written only on success; it tells the caller where the container ends within a longer
    // buffer.
    if (containerLength) *containerLength = length;
    return entries;
}

AssetBundle::AssetBundle(std::string name) : Object(std::move(name)) {}

AssetBundle::~AssetBundle() = default;

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string bytes, std::string name) {
    std::uint64_t length = 0;
    auto entries = ParseAssetBundleTable(bytes, &length);
    // Drops whatever followed the container, so the bundle keeps only its own bytes.
    bytes.resize(static_cast<std::size_t>(length));
    auto bundle = std::make_shared<AssetBundle>(std::move(name));
    bundle->data_ = std::move(bytes);
    bundle->entries_ = std::move(entries);
    Register(bundle);
    return bundle;
}

// Does not register the bundle; each caller does that once it has the result. This lets a worker
// thread open a file without the bundle showing up among the loaded ones early.
std::shared_ptr<AssetBundle> AssetBundle::OpenFile(const std::string& path, std::uint64_t offset) {
    std::vector<AssetBundleEntry> entries;
    std::uint64_t length = 0;
    auto file = File::Open(path, offset, entries, length);
    auto bundle = std::make_shared<AssetBundle>(path);
    bundle->path_ = path;
    bundle->file_ = std::move(file);
    bundle->entries_ = std::move(entries);
    return bundle;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::string& path, std::uint64_t offset, std::string* error) {
    try {
        auto bundle = OpenFile(path, offset);
        Register(bundle);
        return bundle;
    } catch (const AssetBundleError& e) {
        // A caller that passes `error` gets the message there and nothing is logged.
        if (error) *error = e.what();
        else Debug::LogError(std::string("AssetBundle: ") + e.what());
        return nullptr;
    }
}

// The work started by the two asynchronous loaders and not yet finished. Opening a file runs on
// its own thread and delivers through a future, while an asset request is only queued and does its
// work inside the pump. The mutex guards both vectors.
struct AsyncLoads {
    struct Bundle {
        std::shared_ptr<AssetBundleCreateRequest> request;
        std::future<std::pair<std::shared_ptr<AssetBundle>, std::string>> result;
    };
    struct Asset {
        std::shared_ptr<AssetBundleRequest> request;
        // Weak, so a waiting request does not keep its bundle alive; the pump reports a vanished
        // bundle as unloaded.
        std::weak_ptr<AssetBundle> bundle;
        std::string name;
        AssetType type;
    };
    std::mutex mutex;
    std::vector<Bundle> bundles;
    std::vector<Asset> assets;

    static AsyncLoads& Get() {
        static AsyncLoads loads;
        return loads;
    }
};

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path, std::uint64_t offset) {
    auto request = std::make_shared<AssetBundleCreateRequest>();
    // Path and offset are captured by value because the worker can outlast this call. Exceptions
    // become text, so the pump receives an error message instead of a rethrow from the future.
    auto future = std::async(std::launch::async, [path, offset]() -> std::pair<std::shared_ptr<AssetBundle>, std::string> {
        try {
            return {OpenFile(path, offset), {}};
        } catch (const std::exception& e) {
            return {nullptr, e.what()};
        }
    });
    auto& loads = AsyncLoads::Get();
    std::lock_guard lock(loads.mutex);
    loads.bundles.push_back({request, std::move(future)});
    return request;
}

void AssetBundle::PumpAsyncLoads() {
    auto& loads = AsyncLoads::Get();
    std::vector<AsyncLoads::Bundle> doneBundles;
    std::vector<AsyncLoads::Asset> doneAssets;
    {
        // Under the lock, requests are only moved out; they are finished after it is released.
        // Finishing with the lock held would deadlock as soon as that work started another
        // asynchronous load, which takes the same mutex.
        std::lock_guard lock(loads.mutex);
        for (auto it = loads.bundles.begin(); it != loads.bundles.end();) {
            // A zero wait only asks whether the worker is done, so the pump does not block on
            // files still being opened.
            if (it->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                doneBundles.push_back(std::move(*it));
                it = loads.bundles.erase(it);
            } else {
                ++it;
            }
        }
        // Takes all queued assets at once. Requests added while these are being finished wait for
        // the next pump.
        doneAssets.swap(loads.assets);
    }
    for (auto& b : doneBundles) {
        auto [bundle, error] = b.result.get();
        // Registered before Finish, so the bundle is already listed when the request completes.
        if (bundle) Register(bundle);
        else Debug::LogError("AssetBundle: " + error);
        b.request->Finish(std::move(bundle), std::move(error));
    }
    for (auto& a : doneAssets) {
        auto bundle = a.bundle.lock();
        if (!bundle || bundle->isUnloaded()) {
            a.request->Finish(nullptr, "the asset bundle was unloaded");
            continue;
        }
        // A failed decode ends only its own request; the ones after it still run.
        try {
            a.request->Finish(bundle->LoadAsset(a.name, a.type), {});
        } catch (const std::exception& e) {
            a.request->Finish(nullptr, e.what());
        }
    }
}

std::vector<std::shared_ptr<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
    std::lock_guard lock(g_loadedMutex);
    std::vector<std::shared_ptr<AssetBundle>> out;
    for (auto& w : LoadedList()) {
        // A bundle can be unloaded while someone still holds it, so a live pointer alone is not
        // enough.
        if (auto b = w.lock(); b && !b->unloaded_) out.push_back(b);
    }
    return out;
}

std::string AssetBundle::Bytes(const AssetBundleEntry& entry) const {
    if (!file_) return data_.substr(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.size));
    auto bytes = file_->Read(entry.offset, entry.size);
    // Read() returns short when the file ends early, which can happen if the file shrank after its
    // table was checked.
    if (bytes.size() != entry.size) {
        throw AssetBundleError("asset bundle damaged: " + file_->path() + " ends before the bytes of " + entry.name);
    }
    return bytes;
}

// Tries three kinds of name in turn, and an earlier kind wins over the whole table before the next
// is tried. The entry "ui/menu.txt.json" answers to its full name, then to "ui/menu.txt" or
// "ui/menu", and last to "menu". Within one pass the first matching entry in table order wins.
const AssetBundleEntry* AssetBundle::Find(std::string_view name) const {
    for (auto& e : entries_) {
        if (e.name == name) return &e;
    }
    // A resource-style path: the name without its last or without all of its extensions.
    for (auto& e : entries_) {
        std::string_view full(e.name);
        auto slash = full.find_last_of('/');
        auto fileStart = slash == std::string_view::npos ? 0 : slash + 1;
        auto lastDot = full.find_last_of('.');
        auto firstDot = full.find('.', fileStart);
        // The dot must lie beyond the first character of the file name. In "v1.2/readme" the only
        // dot belongs to the folder, and in "ui/.cfg" it opens the name, so neither counts as
        // having an extension.
        if (lastDot != std::string_view::npos && lastDot > fileStart && full.substr(0, lastDot) == name) return &e;
        if (firstDot != std::string_view::npos && firstDot > fileStart && full.substr(0, firstDot) == name) return &e;
    }
    // The asset's name: its file name without any extension.
    for (auto& e : entries_) {
        if (StemOf(e.name) == name) return &e;
    }
    return nullptr;
}

bool AssetBundle::Contains(std::string_view name) const { return !unloaded_ && Find(name) != nullptr; }

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    if (unloaded_) return names;
    for (auto& e : entries_) names.push_back(e.name);
    return names;
}

std::optional<std::string> AssetBundle::ReadAssetBytes(std::string_view name) const {
    if (unloaded_) return std::nullopt;
    // Matches the full name only, without the shorter forms that Find() accepts.
    for (auto& e : entries_) {
        if (e.name == name) return Bytes(e);
    }
    return std::nullopt;
}

std::shared_ptr<Object> AssetBundle::LoadAsset(std::string_view name, AssetType type) {
    ProfilerScope timed(ProfilerCategory::Loading, ProfilerMarkers::LoadingReadObject);
    if (unloaded_) return nullptr;
    auto* entry = Find(name);
    if (!entry) return nullptr;
    // Text and Bytes may stand in for each other; otherwise a type mismatch counts as not found.
    if (type != AssetType::Any && entry->type != type &&
        !(type == AssetType::Text && entry->type == AssetType::Bytes) &&
        !(type == AssetType::Bytes && entry->type == AssetType::Text)) {
        return nullptr;
    }
    // The cache key is the entry's full name, so "menu" and "ui/menu.json" share one object. An
    // object that is no longer alive is decoded afresh.
    if (auto it = loaded_.find(entry->name); it != loaded_.end() && Object::IsAlive(it->second.get())) return it->second;
    // Holds the names now being decoded. If decoding one asset leads back to LoadAsset for the
    // same one, the insert fails and the cycle ends in an error instead of endless recursion.
    if (!decoding_.insert(entry->name).second) throw AssetBundleError("asset " + entry->name + " refers to itself");
    std::shared_ptr<Object> object;
    try {
        object = Decode(*entry);
    } catch (...) {
        // Without this, a failed decode would leave the name marked, and every later attempt would
        // be reported as a self-reference.
        decoding_.erase(entry->name);
        throw;
    }
    decoding_.erase(entry->name);
    loaded_[entry->name] = object;
    return object;
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view name, AssetType type) {
    auto request = std::make_shared<AssetBundleRequest>();
    auto& loads = AsyncLoads::Get();
    std::lock_guard lock(loads.mutex);
    // The name is copied, since the view may not last until the pump runs. The bundle must be
    // owned by a shared_ptr, or shared_from_this() throws.
    loads.assets.push_back({request, std::static_pointer_cast<AssetBundle>(shared_from_this()), std::string(name), type});
    return request;
}

std::vector<std::shared_ptr<Object>> AssetBundle::LoadAllAssets() {
    std::vector<std::shared_ptr<Object>> out;
    for (auto& e : entries_) {
        // Assets that load as null are left out, so an unloaded bundle gives an empty list. An
        // exception from one asset ends the whole call.
        if (auto o = LoadAsset(e.name)) out.push_back(o);
    }
    return out;
}

std::shared_ptr<AssetBundleManifest> AssetBundleManifest::FromJson(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw AssetBundleError(std::string("bundle manifest is not valid JSON: ") + e.what());
    }
    auto manifest = std::make_shared<AssetBundleManifest>("AssetBundleManifest");
    if (!j.is_object() || !j.contains("bundles") || !j["bundles"].is_array()) throw AssetBundleError("bundle manifest needs a \"bundles\" array");
    for (auto& b : j["bundles"]) {
        if (!b.is_object() || !b.contains("name") || !b["name"].is_string()) throw AssetBundleError("bundle manifest entry needs a \"name\"");
        std::vector<std::string> deps;
        // An entry without "deps" simply has no dependencies.
        if (b.contains("deps")) {
            if (!b["deps"].is_array()) throw AssetBundleError("bundle manifest \"deps\" must be an array of names");
            for (auto& d : b["deps"]) {
                if (!d.is_string()) throw AssetBundleError("bundle manifest \"deps\" must be an array of names");
                deps.push_back(d.get<std::string>());
            }
        }
        // When a name appears twice, the later entry's dependencies replace the earlier ones.
        manifest->Add(b["name"].get<std::string>(), std::move(deps));
    }
    return manifest;
}

std::string AssetBundleManifest::ToJson() const {
    // The ordered variant keeps keys as inserted, so "name" is written before "deps".
    nlohmann::ordered_json j;
    auto list = nlohmann::ordered_json::array();
    for (auto& [name, deps] : bundles_) {
        nlohmann::ordered_json e;
        e["name"] = name;
        e["deps"] = deps;
        list.push_back(std::move(e));
    }
    j["bundles"] = std::move(list);
    return j.dump();
}

// Names stay unique: adding a known bundle replaces its dependencies and keeps its place in the
// order.
void AssetBundleManifest::Add(std::string bundle, std::vector<std::string> deps) {
    for (auto& [name, d] : bundles_) {
        if (name == bundle) {
            d = std::move(deps);
            return;
        }
    }
    bundles_.emplace_back(std::move(bundle), std::move(deps));
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
    std::vector<std::string> out;
    for (auto& b : bundles_) out.push_back(b.first);
    return out;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(std::string_view bundle) const {
    for (auto& [name, deps] : bundles_) {
        if (name == bundle) return deps;
    }
    // An unknown bundle looks the same as one without dependencies.
    return {};
}

// Walks breadth first, so direct dependencies come before indirect ones and each is listed once.
// If a needs b and c, and both need d, the result is b, c, d.
std::vector<std::string> AssetBundleManifest::GetAllDependencies(std::string_view bundle) const {
    std::vector<std::string> out;
    // Starting with the bundle itself in the set keeps it out of its own result when dependencies
    // form a cycle.
    std::set<std::string, std::less<>> seen{std::string(bundle)};
    std::vector<std::string> frontier{std::string(bundle)};
    // Goes by index because the loop body appends to `frontier`, which could invalidate iterators.
    for (std::size_t i = 0; i < frontier.size(); ++i) {
        for (auto& d : GetDirectDependencies(frontier[i])) {
            if (seen.insert(d).second) {
                out.push_back(d);
                frontier.push_back(d);
            }
        }
    }
    return out;
}

}  // namespace engine
