#pragma once
// The scripts' own event log, apart from the tracking SDK's database: each event becomes one
// line of key=value fields joined by "`" ("lt", "dt", "uid", "name", "channel", the members of
// the event's flat JSON object, "val"), lines wait in memory and go out in batches as one
// text/plain POST (gzip-compressed unless switched off) to the address the scripts set plus
// "/glean?". The outcome of an upload only reaches the engine log; a failed batch is lost.
// Main thread; uploads run on the engine's transfer thread and finish during a frame.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HalcyraDataTool {
public:
    static constexpr char divider = '`';
    static constexpr int RequestTimeoutSeconds = 30;

    // The single instance, made on first use. Scripts may also construct their own; those
    // share the cache and settings below, and compression is always the single instance's.
    static std::shared_ptr<HalcyraDataTool> GetInstance();

    void SetPostUrlSuffix(const std::string& _postUrlSuffix);
    void SetBatchCount(int _batchCount);
    void SetGzipEnabled(bool gzipEnabled);
    void InitializePlayerInfo(const std::string& playerID, const std::string& PlayerName);
    bool IsInitialized() const { return isPlayerInfoSet && isUrlSet; }
    void SendData(const std::string& eventName, const std::string& encodeJson, const std::string& valToSum, bool sendNow);
    void SendNow();

    static void BatchToCache(std::string message);
    static void BatchSend(bool forceSend);
    static void SendLog(const std::string& data);
    // One gzip stream (RFC 1952) of the bytes.
    static std::string CompressBytes(const std::string& bytes);
    // The line of the fields, in order; CR and LF in keys and values become blanks.
    static std::string DataAssembly(const std::vector<std::pair<std::string, std::string>>& fields);

    // The full upload address, "" until set.
    static inline std::string postUrlSuffix;
    static inline int batchCount = 5;
    // Lines waiting for the next batch.
    static const std::vector<std::string>& CachedLines() { return dataCache; }
    // Uploads started and not yet finished (tests wait for them).
    static int UploadsInFlight() { return uploadsInFlight; }

    bool enableGzip = true;
    std::string playerUID;
    std::string playerNickName;
    bool isUrlSet = false;
    bool isPlayerInfoSet = false;

private:
    static inline std::vector<std::string> dataCache;
    static inline std::shared_ptr<HalcyraDataTool> instance;
    static inline int uploadsInFlight = 0;
};
