#include "hotupdate/morvane/VerifiedFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Log.h"

namespace morvane {

namespace {

// A record written before the change time was kept has this one in its place: it matches no
// file, so such a record counts as unverified once and is written anew when the file is read.
constexpr std::int64_t kNoChangeTime = std::numeric_limits<std::int64_t>::min();

struct Stamp {
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = kNoChangeTime;  // any write or time change moves it; nobody can set it back
    std::uint64_t id = 0;                  // inode
    bool operator==(const Stamp&) const = default;
};

struct Entry {
    Stamp stamp;
    std::string hash;
};

std::optional<Stamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Stamp s;
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.id = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

// The records of one download data folder, by file name inside it.
struct Store {
    std::mutex mutex;
    std::string folder;  // whose records are held; empty: none read yet
    std::map<std::string, Entry> entries;
    int filesRead = 0;

    static Store& Get() {
        static Store store;
        return store;
    }

    // The name of `path` inside the download data folder, or nothing for a file elsewhere.
    // Reads the folder's record file when the folder changed.
    std::optional<std::string> NameOf(const std::string& path) {
        std::string current;
        try {
            current = Downloader::DownloadDataPath();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (current.empty() || path.size() <= current.size() + 1 || path.compare(0, current.size(), current) != 0 ||
            path[current.size()] != '/') {
            return std::nullopt;
        }
        if (folder != current) Load(current);
        return path.substr(current.size() + 1);
    }

    void Load(const std::string& current) {
        folder = current;
        entries.clear();
        auto text = ReadFile(folder + "/" + VerifiedFiles::kFileName);
        if (!text) return;
        try {
            auto j = nlohmann::json::parse(*text);
            for (auto& [name, e] : j.at("files").items()) {
                Entry entry;
                entry.stamp.size = e.at("size").get<std::int64_t>();
                entry.stamp.mtimeNs = e.at("mtime").get<std::int64_t>();
                entry.stamp.ctimeNs = e.contains("ctime") ? e.at("ctime").get<std::int64_t>() : kNoChangeTime;
                entry.stamp.id = e.at("id").get<std::uint64_t>();
                entry.hash = e.at("hash").get<std::string>();
                entries[name] = std::move(entry);
            }
        } catch (const std::exception& e) {
            // Only a shortcut: without it every file is read again.
            entries.clear();
            Log::Warning(std::string("verified.json unreadable, bundles are checked again: ") + e.what());
        }
    }

    void Save() {
        nlohmann::ordered_json files = nlohmann::ordered_json::object();
        for (auto& [name, e] : entries) {
            files[name] = {{"size", e.stamp.size}, {"mtime", e.stamp.mtimeNs}, {"ctime", e.stamp.ctimeNs},
                           {"id", e.stamp.id}, {"hash", e.hash}};
        }
        try {
            WriteFileAtomic(folder + "/" + VerifiedFiles::kFileName, nlohmann::ordered_json{{"version", 1}, {"files", files}}.dump());
        } catch (const std::exception& e) {
            Log::Warning(std::string("cannot write verified.json: ") + e.what());
        }
    }
};

}  // namespace

bool VerifiedFiles::Check(const std::string& path, const std::string& hash, std::uint64_t offset) {
    auto& s = Store::Get();
    std::optional<std::string> name;
    std::optional<Stamp> before;
    {
        std::lock_guard lock(s.mutex);
        name = s.NameOf(path);
        before = StampOf(path);
        if (!before) return false;
        if (name) {
            auto it = s.entries.find(*name);
            if (it != s.entries.end() && it->second.stamp == *before && it->second.hash == hash) return true;
        }
        ++s.filesRead;
    }
    // Read outside the lock: a large file must not hold up the other checks.
    const bool right = Md5File(path, offset).value_or("") == hash;
    std::lock_guard lock(s.mutex);
    if (!name || s.folder.empty()) return right;
    const auto after = StampOf(path);
    if (right && after && *after == *before) {
        s.entries[*name] = Entry{*after, hash};
        s.Save();
    } else if (s.entries.erase(*name) > 0) {
        s.Save();
    }
    return right;
}

void VerifiedFiles::Record(const std::string& path, const std::string& hash) {
    auto& s = Store::Get();
    std::lock_guard lock(s.mutex);
    auto name = s.NameOf(path);
    auto stamp = StampOf(path);
    if (!name) return;
    if (stamp) s.entries[*name] = Entry{*stamp, hash};
    else s.entries.erase(*name);
    s.Save();
}

void VerifiedFiles::Forget(const std::string& path) {
    auto& s = Store::Get();
    std::lock_guard lock(s.mutex);
    auto name = s.NameOf(path);
    if (name && s.entries.erase(*name) > 0) s.Save();
}

int VerifiedFiles::FilesRead() {
    auto& s = Store::Get();
    std::lock_guard lock(s.mutex);
    return s.filesRead;
}

void VerifiedFiles::Reset() {
    auto& s = Store::Get();
    std::lock_guard lock(s.mutex);
    s.folder.clear();
    s.entries.clear();
    s.filesRead = 0;
}

}  // namespace morvane
