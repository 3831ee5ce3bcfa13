/*
 * Keeps the SDK's session, last known user id and temporary id pair in one small JSON file in the
 * persistent data directory. The file is read anew for each query. A change loads all the fields,
 * alters some and rewrites the whole file, holding s_ioLock throughout so that two changes cannot
 * lose each other's fields. Load and Save take the same lock again inside, so it has to be a
 * recursive mutex. Read and write errors end as warnings and do not reach the caller.
 */
#include "tracking/OvraFallbackSimpleStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"

namespace Wexo_SDK {
namespace fs = std::filesystem;
namespace {

// The UTF-8 byte order mark, which Save puts in front of the JSON and Load strips before parsing.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Also true for an empty text.
bool Blank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    }
    return true;
}

bool NonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Writes a sibling ".tmp" file, flushes it to disk and renames it over the target. The rename
// replaces the file in one step, so a crash midway leaves the previous content in place. Throws on
// failure.
void WriteAllDurably(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::string("open: ") + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may accept fewer bytes than offered, so the loop goes on from done; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error(std::string("write: ") + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(std::string("fsync: ") + std::strerror(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(std::string("rename: ") + std::strerror(err));
    }
}

}  // namespace

std::string OvraFallbackSimpleStore::StorePath() { return (fs::path(OvraEnginePaths::PersistentDataPath()) / StoreFileName).string(); }

// Turns any JSON value into the text form the fields are kept in; null becomes "".
std::string OvraFallbackSimpleStore::ValueText(const JsonValue& value) {
    if (const auto* s = value.get_if<std::string>()) return *s;
    if (value.isNull()) return {};
    if (const auto* b = value.get_if<bool>()) return *b ? "True" : "False";
    if (const auto* i = value.get_if<std::int32_t>()) return std::to_string(*i);
    if (const auto* l = value.get_if<std::int64_t>()) return std::to_string(*l);
    // Other types go through the serializer inside a one-member object, whose frame is then cut
    // off: {"v":1.5} has 9 characters, so 3 are taken from position 5, giving "1.5".
    JsonObject wrap;
    wrap.Set("v", value);
    std::string text = OvraJsonParser::SerializeDictionary(wrap);  // {"v":...}
    return text.substr(5, text.size() - 6);
}

// Accepts a whole decimal number with blanks around it: " +42 " gives 42, while "12x", an empty
// text and a number beyond 64 bits fail and leave value unchanged.
bool OvraFallbackSimpleStore::ParseInt64(const std::string& text, std::int64_t& value) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    // from_chars rejects a plus sign, so one is skipped here, but not in "+-5", which must stay
    // invalid.
    if (b + 1 < e && text[b] == '+' && text[b + 1] != '-') ++b;
    if (b >= e) return false;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + b, text.data() + e, v);
    if (ec != std::errc() || p != text.data() + e) return false;
    value = v;
    return true;
}

// Returns nothing for a missing, blank, malformed or unreadable file alike; a warning is logged
// here just for exceptions.
std::optional<BasicStoreData> OvraFallbackSimpleStore::Load() {
    std::lock_guard lock(s_ioLock);
    try {
        const std::string path = StorePath();
        std::error_code ec;
        if (!fs::exists(path, ec)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        if (text.compare(0, kBom.size(), kBom) == 0) text.erase(0, kBom.size());
        if (Blank(text)) return std::nullopt;
        JsonObject obj;
        if (!OvraJsonParser::TryDeserialize(text, obj, OvraJsonParser::UnlimitedDepth)) return std::nullopt;
        BasicStoreData d;
        // An absent member and a JSON null both leave the field unset. Numbers are accepted as
        // well as strings, since ValueText converts them.
        auto member = [&obj](const char* key) -> std::optional<std::string> {
            const JsonValue* v = obj.Find(key);
            if (!v || v->isNull()) return std::nullopt;
            return ValueText(*v);
        };
        d.sessionId = member("sessionId");
        d.eventTime = member("eventTime");
        d.lastKnownUid = member("lastKnownUid");
        d.tempUidJson = member("tempUidJson");
        return d;
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraFallbackSimpleStore] 读取失败: ") + e.what());
        return std::nullopt;
    }
}

// Creates the record in memory; the file appears with the next Save.
BasicStoreData OvraFallbackSimpleStore::LoadOrCreate() {
    auto d = Load();
    return d ? *d : BasicStoreData{};
}

// Writes just the four known members and leaves out unset or empty ones, so setting a field to ""
// removes it from the file.
void OvraFallbackSimpleStore::Save(const BasicStoreData& data) {
    std::lock_guard lock(s_ioLock);
    try {
        JsonObject obj;
        if (NonEmpty(data.sessionId)) obj.Set("sessionId", *data.sessionId);
        if (NonEmpty(data.eventTime)) obj.Set("eventTime", *data.eventTime);
        if (NonEmpty(data.lastKnownUid)) obj.Set("lastKnownUid", *data.lastKnownUid);
        if (NonEmpty(data.tempUidJson)) obj.Set("tempUidJson", *data.tempUidJson);
        std::string bytes(kBom);
        bytes += OvraJsonParser::SerializeDictionary(obj);
        const fs::path path = StorePath();
        // The directory has to exist before the temporary file can be opened in it.
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        WriteAllDurably(path.string(), bytes);
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraFallbackSimpleStore] 写入失败: ") + e.what());
    }
}

// A stored 0 counts as no user, so uid is nonzero exactly when this returns true.
bool OvraFallbackSimpleStore::TryGetLastKnownUid(std::int64_t& uid) {
    uid = 0;
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    std::int64_t v = 0;
    if (!d || !NonEmpty(d->lastKnownUid) || !ParseInt64(*d->lastKnownUid, v) || v == 0) return false;
    uid = v;
    return true;
}

void OvraFallbackSimpleStore::SetLastKnownUid(std::int64_t uid) {
    // Zero is ignored and does not erase the stored id; ClearLastKnownUid does that.
    if (uid == 0) return;
    std::lock_guard lock(s_ioLock);
    BasicStoreData d = LoadOrCreate();
    d.lastKnownUid = std::to_string(uid);
    Save(d);
}

void OvraFallbackSimpleStore::ClearLastKnownUid() {
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    // With nothing readable there is nothing to clear, and no file is created.
    if (!d) return;
    d->lastKnownUid.reset();
    Save(*d);
}

// Needs both the id and a valid time. The outputs are reset first and filled together, so a
// failure does not leave half a session.
bool OvraFallbackSimpleStore::TryGetSession(std::string& sessionId, std::int64_t& eventTime) {
    sessionId.clear();
    eventTime = 0;
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    std::int64_t t = 0;
    if (!d || !NonEmpty(d->sessionId) || !NonEmpty(d->eventTime) || !ParseInt64(*d->eventTime, t)) return false;
    sessionId = *d->sessionId;
    eventTime = t;
    return true;
}

void OvraFallbackSimpleStore::SetSession(const std::optional<std::string>& sessionId, std::int64_t eventTime) {
    std::lock_guard lock(s_ioLock);
    BasicStoreData d = LoadOrCreate();
    // No id is stored as "", which Save omits; TryGetSession then returns false although the time
    // is in the file.
    d.sessionId = sessionId.value_or("");
    d.eventTime = std::to_string(eventTime);
    Save(d);
}

void OvraFallbackSimpleStore::ClearSession() {
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    if (!d) return;
    d->sessionId.reset();
    d->eventTime.reset();
    Save(*d);
}

// The field holds JSON text inside a JSON string, so it needs a second parse. dict is replaced on
// success and otherwise left alone.
bool OvraFallbackSimpleStore::TryLoadTempUidDictionary(JsonObject& dict) {
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    if (!d || !NonEmpty(d->tempUidJson)) return false;
    JsonObject obj;
    if (!OvraJsonParser::TryDeserialize(*d->tempUidJson, obj, OvraJsonParser::UnlimitedDepth)) return false;
    dict = std::move(obj);
    return true;
}

// The id and its salt are written together as one nested JSON text, with the id as decimal text. A
// zero id or an empty salt changes nothing.
void OvraFallbackSimpleStore::SetTempUidPair(std::int64_t anonymousId, const std::string& uidSalt) {
    if (anonymousId == 0 || uidSalt.empty()) return;
    JsonObject pair;
    pair.Set(TempIdKey, std::to_string(anonymousId));
    pair.Set(TempSaltKey, uidSalt);
    std::lock_guard lock(s_ioLock);
    BasicStoreData d = LoadOrCreate();
    d.tempUidJson = OvraJsonParser::SerializeDictionary(pair);
    Save(d);
}

void OvraFallbackSimpleStore::ClearTempUid() {
    std::lock_guard lock(s_ioLock);
    auto d = Load();
    if (!d) return;
    d->tempUidJson.reset();
    Save(*d);
}

void OvraFallbackSimpleStore::ClearAll() {
    std::lock_guard lock(s_ioLock);
    try {
        std::error_code ec;
        const std::string path = StorePath();
        // remove() returns false without an error when the file has vanished in the meantime, so
        // just a real error is thrown.
        if (fs::exists(path, ec) && !fs::remove(path, ec) && ec) throw std::runtime_error(ec.message());
    } catch (const std::exception& e) {
        OvraSdkLog::Warn(std::string("[OvraFallbackSimpleStore] 清空失败: ") + e.what());
    }
}

// Merges several values into the record with a single write. A null or empty dictionary returns
// before the delete flag is looked at, so the flag has no effect by itself.
void OvraFallbackSimpleStore::ApplyDictionarySnapshot(const std::map<SimpleDataType, JsonValue>* dictionary, bool deletePersistedSessionIdRow) {
    if (!dictionary || dictionary->empty()) return;
    std::lock_guard lock(s_ioLock);
    BasicStoreData d = LoadOrCreate();
    // Done before the loop, so a session carried by the dictionary survives the deletion.
    if (deletePersistedSessionIdRow) {
        d.sessionId.reset();
        d.eventTime.reset();
    }
    for (const auto& [key, value] : *dictionary) {
        std::string text = ValueText(value);
        // Null and empty values keep what is stored and do not clear it.
        if (text.empty()) continue;
        switch (key) {
            case SimpleDataType::SessionID: d.sessionId = std::move(text); break;
            case SimpleDataType::EventTime: d.eventTime = std::move(text); break;
            case SimpleDataType::LastKnownUid: d.lastKnownUid = std::move(text); break;
            // Other kinds of data have no field in this file and are passed over.
            default: break;
        }
    }
    Save(d);
}

}  // namespace Wexo_SDK
