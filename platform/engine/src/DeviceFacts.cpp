/*
 * Collects facts about the host from environment variables, system files and sysconf, and keeps
 * them in one mutex-guarded store. The first Facts or Update call fills the store through
 * FromMachine; Update edits it in place and Reload replaces it. Space instead queries the file
 * system on each call and takes only an optional free-space override from the store.
 */
#include "engine/DeviceFacts.h"

#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace engine {
namespace {

// A missing or unreadable file leaves the line empty, so callers treat an empty result as "not
// available" and try their next source.
std::string FirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto begin = line.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    return line.substr(begin, line.find_last_not_of(" \t\r\n") - begin + 1);
}

// SHA-256 of a salted machine id, as lower-case hex: stable for the machine, never the id itself.
std::string MachineHash() {
    std::string machine;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        machine = FirstLine(path);
        if (!machine.empty()) break;
    }
    if (machine.empty()) machine = "unknown-machine";
    const std::string input = "radav-device-id:" + machine;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The fallback is as long as a SHA-256 digest in hex, because FromMachine cuts fixed ranges
    // out of all 64 characters.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string(64, '0');
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string TimeZoneOfMachine() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        // A leading colon is allowed in TZ, so ":Europe/Berlin" gives "Europe/Berlin". A lone ":"
        // leaves nothing and falls through to the next source.
        std::string zone = tz[0] == ':' ? tz + 1 : tz;
        if (!zone.empty()) return zone;
    }
    if (std::string zone = FirstLine("/etc/timezone"); !zone.empty()) return zone;
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        const std::string text = link.string();
        const auto at = text.find("zoneinfo/");
        // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" gives
        // "Europe/Paris".
        if (at != std::string::npos) return text.substr(at + 9);
    }
    return "UTC";
}

struct Store {
    std::mutex mutex;
    std::optional<DeviceFacts> facts;
};

Store& TheStore() {
    static Store store;
    return store;
}

// The caller must hold the store's mutex, both for the first fill and for as long as it uses the
// returned reference.
DeviceFacts& Current(Store& s) {
    if (!s.facts) s.facts = Device::FromMachine();
    return *s.facts;
}

}  // namespace

LocaleParts ParseLocale(const std::string& locale) {
    LocaleParts out;
    // Drops the encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE", which then splits into
    // "de" and "DE". Without a separator the country is left unset.
    const std::string base = locale.substr(0, locale.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return out;
    const auto sep = base.find_first_of("_-");
    for (char c : base.substr(0, sep)) out.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sep != std::string::npos) {
        for (char c : base.substr(sep + 1)) out.country += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

DeviceFacts Device::FromMachine() {
    DeviceFacts f;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides, even when it is "C" and ParseLocale returns its
        // defaults; the later ones are then not consulted.
        if (value == nullptr || *value == '\0') continue;
        const LocaleParts parts = ParseLocale(value);
        f.language = parts.language;
        f.country = parts.country;
        break;
    }
    f.timeZone = TimeZoneOfMachine();
    f.model = FirstLine("/sys/devices/virtual/dmi/id/product_name");
    if (f.model.empty()) f.model = "PC";
    f.brand = FirstLine("/sys/devices/virtual/dmi/id/board_vendor");
    f.manufacturer = FirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // The product is formed in 64 bits because it exceeds an int on ordinary machines: 4194304
    // pages of 4096 bytes give 16384 MB.
    if (pages > 0 && pageSize > 0) f.memoryMb = static_cast<int>(static_cast<long long>(pages) * pageSize / (1024 * 1024));
    const std::string hash = MachineHash();
    // Both ids start at the same digit, so androidId is a prefix of deviceId. The advertising id
    // uses the other half of the hash.
    f.deviceId = hash.substr(0, 32);
    f.androidId = hash.substr(0, 16);
    // A version-4-shaped UUID from the next 32 digits.
    std::string u = hash.substr(32, 32);
    u[12] = '4';
    // Reduces the variant digit modulo 4 to one of 8, 9, a or b: '7' gives 3 and so 'b', 'e' is
    // 14, gives 2 and so 'a'.
    u[16] = "89ab"[std::isdigit(static_cast<unsigned char>(u[16])) ? (u[16] - '0') % 4 : (u[16] - 'a' + 10) % 4];
    f.advertisingId = u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" + u.substr(20, 12);
    f.network = NetworkReachability::ViaLocalAreaNetwork;
    return f;
}

DeviceFacts Device::Facts() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return Current(s);
}

void Device::Update(const std::function<void(DeviceFacts&)>& change) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // The callback runs with the non-recursive mutex held, so it must not call Facts, Update,
    // Reload or Space.
    change(Current(s));
}

void Device::Reload() {
    // The machine is read before locking, so slow file access does not block other threads.
    // Changes made through Update are lost.
    DeviceFacts fresh = FromMachine();
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.facts = std::move(fresh);
}

std::optional<VolumeSpace> Device::Space(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path probe = path.empty() ? fs::path("/") : fs::path(path);
    // Climbs to the nearest existing ancestor, so a path not created yet reports the volume it
    // would land on. If only "/data" exists, "/data/new/file" is measured at "/data". A relative
    // path with no existing part runs out of parents and gives nullopt.
    for (int i = 0; i < 64; ++i) {
        std::error_code ec;
        if (fs::exists(probe, ec)) break;
        const fs::path parent = probe.parent_path();
        if (parent.empty() || parent == probe) return std::nullopt;
        probe = parent;
    }
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const auto block = static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    VolumeSpace space{static_cast<std::int64_t>(info.f_bavail) * block, static_cast<std::int64_t>(info.f_blocks) * block};
    // The override replaces only the free bytes; the total stays as measured.
    if (const auto fixed = Facts().fixedFreeBytes) space.freeBytes = *fixed;
    return space;
}

}  // namespace engine
