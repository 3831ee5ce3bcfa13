/*
 * Turns each event into one line of key=value fields and posts lines as plain text, gzipped if
 * enabled. SendData builds and checks a line, then either posts it alone or puts it in the cache.
 * BatchSend joins the cached lines and hands them to SendLog, which uploads asynchronously. The
 * address has to be set before a flush, because BatchSend empties the cache whether or not SendLog
 * can post.
 */
#include "tracking/HalcyraDataTool.h"

#include <zlib.h>

#include <ctime>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/AppData.h"
#include "engine/Debug.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"

namespace {

// BatchSend separates records with '\n', so a break inside a key or value would split one record
// into two. Each character is replaced singly: "a\r\nb" gets two spaces.
std::string OneLine(std::string s) {
    for (char& c : s) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

// Numbers and booleans become their JSON text, such as 1.5 or true, and null becomes empty text. A
// nested value throws, which makes SendData drop the whole event.
std::string ValueText(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    if (v.is_object() || v.is_array()) throw std::invalid_argument("not a flat object");
    return v.dump();
}

}  // namespace

std::shared_ptr<HalcyraDataTool> HalcyraDataTool::GetInstance() {
    if (!instance) instance = std::make_shared<HalcyraDataTool>();
    return instance;
}

// SendLog posts to this string as it stands, so the argument must be a complete web address up to
// the added "/glean?".
void HalcyraDataTool::SetPostUrlSuffix(const std::string& _postUrlSuffix) {
    postUrlSuffix = _postUrlSuffix + "/glean?";
    isUrlSet = true;
}

void HalcyraDataTool::SetBatchCount(int _batchCount) { batchCount = _batchCount; }

void HalcyraDataTool::SetGzipEnabled(bool gzipEnabled) { enableGzip = gzipEnabled; }

void HalcyraDataTool::InitializePlayerInfo(const std::string& playerID, const std::string& PlayerName) {
    playerUID = playerID;
    playerNickName = PlayerName;
    isPlayerInfoSet = true;
}

std::string HalcyraDataTool::DataAssembly(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += divider;
        line += OneLine(fields[i].first);
        line += '=';
        line += OneLine(fields[i].second);
    }
    return line;
}

void HalcyraDataTool::SendData(const std::string& eventName, const std::string& encodeJson, const std::string& valToSum, bool sendNow) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::set<std::string> keys;
    std::string repeated;
    // Notes the first key that occurs twice. An event JSON of {"uid":5} collides with the built-in
    // uid, and a "val" key collides when val is added last; either way the event is rejected
    // below. The key is copied into repeated before it is moved.
    auto add = [&](std::string key, std::string value) {
        if (!keys.insert(key).second && repeated.empty()) repeated = key;
        fields.emplace_back(std::move(key), std::move(value));
    };
    try {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
        std::string channel;
        if (auto data = AppData::ChannelData()) channel = data->ChannelID;
        add("lt", eventName);
        add("dt", std::to_string(seconds));
        add("uid", playerUID);
        add("name", playerNickName);
        add("channel", channel);
        // Empty text means no extra fields, whereas valid JSON that is not an object, such as [1],
        // drops the event.
        if (!encodeJson.empty()) {
            const nlohmann::ordered_json obj = nlohmann::ordered_json::parse(encodeJson);
            if (!obj.is_object()) return;
            for (auto it = obj.begin(); it != obj.end(); ++it) add(it.key(), ValueText(it.value()));
        }
        add("val", valToSum);
    } catch (const std::exception&) {
        return;  // unreadable or nested JSON: dropped without a message
    }
    if (!repeated.empty()) {
        engine::Debug::LogError("埋点: " + eventName + " 使用了埋点占位符作为Key！当前的数据Key: " + repeated + " 不可使用，请更换一个。");
        return;
    }
    std::string line = DataAssembly(fields);
    // Lines cached here are not checked against batchCount. With a batchCount of 10 and 12 waiting
    // lines, the first cached event after initialisation makes 13, and all go out in one post.
    if (!IsInitialized()) {
        engine::Debug::Log("Not initialized yet, data cached. 数据埋点系统还没有初始化完成，此条数据被暂存。");
        BatchToCache(std::move(line));
    } else if (sendNow) {
        // Posts this line alone and leaves the cache as it is, so it can go out ahead of older
        // cached lines.
        SendLog(line);
    } else {
        BatchToCache(std::move(line));
        BatchSend(false);
    }
}

void HalcyraDataTool::SendNow() { BatchSend(true); }

void HalcyraDataTool::BatchToCache(std::string message) { dataCache.push_back(std::move(message)); }

void HalcyraDataTool::BatchSend(bool forceSend) {
    // With a batchCount of 3, two lines wait and the third triggers the post; forceSend skips the
    // check.
    if (static_cast<long long>(dataCache.size()) < batchCount && !forceSend) return;
    std::string text;
    for (std::size_t i = 0; i < dataCache.size(); ++i) {
        if (i) text += '\n';
        text += dataCache[i];
    }
    // The lines leave the cache before the upload starts, so a failed post does not put them back.
    dataCache.clear();
    SendLog(text);
}

std::string HalcyraDataTool::CompressBytes(const std::string& bytes) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer; 15 alone would give
    // the zlib format.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: deflateInit2 failed");
    }
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream. Any result but Z_STREAM_END is therefore an error, and the unused tail is cut
    // off afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
    out.resize(produced);
    return out;
}

void HalcyraDataTool::SendLog(const std::string& data) {
    const std::string url = postUrlSuffix;
    if (!engine::IsWebAddress(url)) return;  // no usable address: dropped without a line
    std::shared_ptr<engine::WebRequest> request;
    try {
        const bool gzip = GetInstance()->enableGzip;
        request = engine::WebRequest::Post(url, gzip ? CompressBytes(data) : data, "text/plain");
        request->SetTimeout(RequestTimeoutSeconds);
    } catch (const std::exception& e) {
        engine::Debug::Log(std::string("[ERROR] error with ") + e.what());
        engine::Debug::Log("[ERROR] error, server returns ");
        return;
    }
    // Raised only once the request has been built, so the early returns above leave the count
    // alone and the completion handler takes it down again.
    ++uploadsInFlight;
    auto operation = request->SendWebRequest();
    // The handler holds a shared pointer to the request, which keeps it alive until the answer has
    // been read and Dispose called.
    operation->AddCompletedHandler([request](engine::AsyncOperation&) {
        --uploadsInFlight;
        const std::string body = request->text();
        if (request->result() == engine::WebRequestResult::Success && request->responseCode() == 200) {
            // An HTTP 200 alone is not enough: the body must also contain the text "200",
            // otherwise it is logged as a server error.
            if (body.find("200") == std::string::npos) engine::Debug::Log("[ERROR] error, server returns " + body);
        } else {
            std::string why = request->error();
            // The code is added only when there is one: 503 appends " (HTTP 503)", and 0 leaves
            // the error text alone.
            if (request->responseCode() != 0) why += " (HTTP " + std::to_string(request->responseCode()) + ")";
            engine::Debug::Log("[ERROR] error with " + why);
            engine::Debug::Log("[ERROR] error, server returns ");
        }
        request->Dispose();
    });
}
