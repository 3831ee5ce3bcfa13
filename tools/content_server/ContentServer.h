#pragma once
// A local content server for tests and development, on 127.0.0.1 only: the version endpoint
// "version/upgrade/client_update_config", the files of a folder (the packer's server tree:
// "main/<platform>/..." and "slots/<platform>/...") with range requests answered 206, a request
// log, fault switches and optional TLS.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}

namespace radav::content {

enum class FaultKind {
    IgnoreRange,    // answer 200 with the whole file even to a range request
    CutAfter,       // close the connection after `value` body bytes
    Throttle,       // at most `value` body bytes per second
    CorruptByte,    // flip the bits of the byte at file offset `value`
    NotFound,       // 404
    ServerError,    // 500
    SlowFirstByte,  // wait `value` milliseconds before answering
};

struct FaultRule {
    FaultKind kind = FaultKind::NotFound;
    std::string pathContains;  // applies to request paths containing this ("" = all)
    std::int64_t value = 0;
    int times = -1;            // requests it applies to; -1: every one
};

struct RequestRecord {
    std::string method;
    std::string path;
    std::string query;
    std::string range;  // the Range header as sent
    int status = 0;
    std::int64_t bodyBytes = 0;  // bytes the answer was meant to carry
    // Known once the answer is over: the body bytes the server really wrote to the connection,
    // and whether it ended before the whole body was written (the client went away, or a cut
    // fault closed it).
    bool finished = false;
    std::int64_t sentBytes = 0;
    bool dropped = false;
};

struct ServerOptions {
    std::string root;           // folder served at "/"
    std::string certificatePem; // with keyPem: serve HTTPS
    std::string keyPem;
    int port = 0;               // 0: any free port
    int threads = 64;
    // Called with each record once its answer is over (sent whole or dropped), on a server
    // thread; may be empty.
    std::function<void(const RequestRecord&)> onFinished;
};

class ContentServer {
public:
    explicit ContentServer(ServerOptions options);
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own. Throws std::runtime_error.
    void Start();
    void Stop();
    int port() const { return port_; }
    bool tls() const;
    // "http://127.0.0.1:<port>/" (or https).
    std::string BaseUrl() const;
    // Base address of a stream: BaseUrl() + stream + "/" (the client adds platform + "/" + file).
    std::string StreamUrl(const std::string& stream) const { return BaseUrl() + stream + "/"; }

    // The body of the version endpoint (any channel).
    void SetVersionInfo(std::string json);

    void AddFault(FaultRule rule);
    // Requests whose path holds `pathContains` are answered with a 302 to `target` (until
    // ClearFaults).
    void AddRedirect(std::string pathContains, std::string target);
    void ClearFaults();

    std::vector<RequestRecord> Requests() const;
    void ClearRequests();
    // File transfers being answered now, and the most at once since the last reset.
    int ActiveTransfers() const { return active_; }
    int PeakTransfers() const { return peak_; }
    void ResetPeak() { peak_ = active_.load(); }

private:
    struct Applied;
    Applied TakeFaults(const std::string& path);
    // Adds the record of a request being answered; returns its place in the log.
    std::size_t Record(RequestRecord record);
    // The answer of the record at `at` is over.
    void Finish(std::size_t at, std::int64_t sent, bool dropped);
    // Answers with a small body, counting what is really written.
    void Answer(std::size_t at, httplib::Response& res, std::string body, const char* type);

    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    int listenSocket_ = -1;
    mutable std::mutex mutex_;
    std::string versionInfo_ = "{}";
    std::vector<FaultRule> faults_;
    std::vector<std::pair<std::string, std::string>> redirects_;  // path part, target
    std::vector<RequestRecord> requests_;
    std::atomic<int> active_{0};
    std::atomic<int> peak_{0};
};

// ---- for the servers' command lines ----
// A port from 0 (any free one) to 65535, the whole text a number; false otherwise.
bool ParsePort(const char* text, int& out);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace radav::content
