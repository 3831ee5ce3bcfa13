/*
 * Runs an HTTP or HTTPS server on its own thread and hands each request to a handler on a pool
 * thread. A handler takes the fault rules and redirects that match the path, logs the request and
 * sets up a body that the library pulls in pieces after the handler has returned. The log record
 * is completed once the answer is over, through the place in the log the handler kept. One mutex
 * guards the version text, the rules, the redirects and the log; the transfer counters are
 * atomics. The port and base address mean something only after Start.
 */
#include "content_server/ContentServer.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>

namespace radav::content {

namespace fs = std::filesystem;

// What the matching rules ask of one request, copied out of the shared lists so that a later
// ClearFaults does not change a transfer already running.
struct ContentServer::Applied {
    bool ignoreRange = false;
    // -1 means no cut, since 0 is a real value: the connection then closes before the first body
    // byte.
    std::int64_t cutAfter = -1;
    std::int64_t throttle = 0;
    std::vector<std::int64_t> corrupt;
    int status = 0;
    std::int64_t slowMs = 0;
    std::string redirect;
};

namespace {

bool SafePath(const std::string& path) {
    // ".." is refused anywhere, not just as a whole path part, so a file named "a..b" answers 404
    // even when it exists.
    if (path.empty() || path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos || path.find(':') != std::string::npos) {
        return false;
    }
    return true;
}

std::unique_ptr<httplib::Server> MakeServer(const ServerOptions& o) {
    if (o.certificatePem.empty()) return std::make_unique<httplib::Server>();
    auto* certBio = BIO_new_mem_buf(o.certificatePem.data(), static_cast<int>(o.certificatePem.size()));
    auto* keyBio = BIO_new_mem_buf(o.keyPem.data(), static_cast<int>(o.keyPem.size()));
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    if (certBio) BIO_free(certBio);
    if (keyBio) BIO_free(keyBio);
    if (!cert || !key) {
        if (cert) X509_free(cert);
        if (key) EVP_PKEY_free(key);
        throw std::runtime_error("content server: bad TLS certificate or key");
    }
    // The TLS context takes its own references to the certificate and key, so both are released
    // here right after the server is built.
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!server->is_valid()) throw std::runtime_error("content server: TLS set-up failed");
    return server;
}

}  // namespace

ContentServer::ContentServer(ServerOptions options) : options_(std::move(options)) {}

ContentServer::~ContentServer() { Stop(); }

bool ContentServer::tls() const { return !options_.certificatePem.empty(); }

std::string ContentServer::BaseUrl() const {
    return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

void ContentServer::SetVersionInfo(std::string json) {
    std::lock_guard lock(mutex_);
    versionInfo_ = std::move(json);
}

void ContentServer::AddFault(FaultRule rule) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(rule));
}

void ContentServer::AddRedirect(std::string pathContains, std::string target) {
    std::lock_guard lock(mutex_);
    redirects_.emplace_back(std::move(pathContains), std::move(target));
}

void ContentServer::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    redirects_.clear();
}

std::vector<RequestRecord> ContentServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ContentServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::size_t ContentServer::Record(RequestRecord record) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    return requests_.size() - 1;
}

void ContentServer::Finish(std::size_t at, std::int64_t sent, bool dropped) {
    RequestRecord done;
    {
        std::lock_guard lock(mutex_);
        // The log may have been cleared meanwhile: the answer then has no record to complete.
        if (at >= requests_.size() || requests_[at].finished) return;
        auto& r = requests_[at];
        r.finished = true;
        r.sentBytes = sent;
        r.dropped = dropped;
        done = r;
    }
    // Called with a copy and outside the lock: a callback that asks for Requests() would otherwise
    // wait for the mutex its own thread holds.
    if (options_.onFinished) options_.onFinished(done);
}

void ContentServer::Answer(std::size_t at, httplib::Response& res, std::string body, const char* type) {
    if (body.empty()) {
        Finish(at, 0, false);
        return;
    }
    // The provider runs after the handler has returned, so the text and the counter live in shared
    // pointers held by the callbacks.
    auto text = std::make_shared<std::string>(std::move(body));
    auto sent = std::make_shared<std::int64_t>(0);
    res.set_content_provider(
        text->size(), type,
        [text, sent](size_t offset, size_t wanted, httplib::DataSink& sink) {
            const size_t n = std::min(wanted, text->size() - offset);
            if (!sink.write(text->data() + offset, n)) return false;
            *sent += static_cast<std::int64_t>(n);
            return true;
        },
        [this, at, text, sent](bool success) {
            Finish(at, *sent, !success || *sent < static_cast<std::int64_t>(text->size()));
        });
}

ContentServer::Applied ContentServer::TakeFaults(const std::string& path) {
    std::lock_guard lock(mutex_);
    Applied a;
    for (auto& f : faults_) {
        // A used-up rule stays in the list at 0 until ClearFaults; a negative count is never
        // lowered, so that rule goes on applying.
        if (f.times == 0) continue;
        if (!f.pathContains.empty() && path.find(f.pathContains) == std::string::npos) continue;
        // Counted down as soon as the path matches, even if a redirect or a status later hides the
        // effect, so a handler must call this once per request.
        if (f.times > 0) --f.times;
        // When several rules of one kind match, the last one added wins, and NotFound and
        // ServerError compete for the same status. Corrupt bytes add up instead.
        switch (f.kind) {
            case FaultKind::IgnoreRange: a.ignoreRange = true; break;
            case FaultKind::CutAfter: a.cutAfter = f.value; break;
            case FaultKind::Throttle: a.throttle = f.value; break;
            case FaultKind::CorruptByte: a.corrupt.push_back(f.value); break;
            case FaultKind::NotFound: a.status = 404; break;
            case FaultKind::ServerError: a.status = 500; break;
            case FaultKind::SlowFirstByte: a.slowMs = f.value; break;
        }
    }
    for (const auto& [part, target] : redirects_) {
        if (path.find(part) != std::string::npos) a.redirect = target;
    }
    return a;
}

void ContentServer::Start() {
    if (thread_.joinable()) return;
    server_ = MakeServer(options_);
    auto threads = options_.threads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server_->set_keep_alive_max_count(1);
    server_->set_keep_alive_timeout(1);
    // Remember the listening socket: its backlog is raised after binding, so many clients
    // connecting at once are not dropped and left to retry a second later.
    listenSocket_ = -1;
    server_->set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        listenSocket_ = static_cast<int>(sock);
    });

    // Registered before the catch-all pattern below, which would match this path too; the library
    // takes the first handler that fits.
    server_->Get("/version/upgrade/client_update_config", [this](const httplib::Request& req, httplib::Response& res) {
        auto faults = TakeFaults(req.path);
        if (faults.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.slowMs));
        RequestRecord r{req.method, req.path, {}, req.get_header_value("Range"), 200, 0};
        // Dropping the parsed ranges makes the library send the whole body with 200; the header
        // itself is already kept in the record.
        const_cast<httplib::Request&>(req).ranges.clear();
        for (auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
        if (!faults.redirect.empty()) {
            res.set_redirect(faults.redirect);
            r.status = res.status;
            Finish(Record(r), 0, false);
            return;
        }
        if (faults.status) {
            res.status = faults.status;
            r.status = faults.status;
            Finish(Record(r), 0, false);
            return;
        }
        std::string body;
        {
            std::lock_guard lock(mutex_);
            body = versionInfo_;
        }
        r.bodyBytes = static_cast<std::int64_t>(body.size());
        Answer(Record(r), res, std::move(body), "application/json");
    });

    server_->Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto relative = req.path.substr(1);
        RequestRecord r{req.method, req.path, {}, req.get_header_value("Range"), 0, 0};
        // Ranges are answered here (or ignored by a fault), not by the HTTP library.
        const_cast<httplib::Request&>(req).ranges.clear();
        auto faults = TakeFaults(req.path);
        if (faults.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.slowMs));
        if (!faults.redirect.empty()) {
            res.set_redirect(faults.redirect);
            r.status = res.status;
            Finish(Record(r), 0, false);
            return;
        }
        auto path = options_.root + "/" + relative;
        std::error_code ec;
        // A status set by a fault stays: a missing file under ServerError still answers 500. The
        // path check comes first, so a refused path never reaches the file system.
        if (!SafePath(relative) || !fs::is_regular_file(path, ec)) faults.status = faults.status ? faults.status : 404;
        if (faults.status) {
            res.status = faults.status;
            std::string body = faults.status == 404 ? "not found" : "server error";
            r.status = faults.status;
            r.bodyBytes = static_cast<std::int64_t>(body.size());
            Answer(Record(r), res, std::move(body), "text/plain");
            return;
        }
        const auto total = static_cast<std::int64_t>(fs::file_size(path, ec));
        std::int64_t start = 0;
        std::int64_t end = total - 1;
        bool partial = false;
        if (!r.range.empty() && !faults.ignoreRange) {
            // "bytes=N-" or "bytes=N-M"
            long long a = -1, b = -1;
            // One number is enough: in a 1000-byte file "bytes=900-" leaves b at -1 and sends
            // bytes 900 to 999. A suffix form such as "bytes=-500" reads as a negative a, so it
            // counts as no range and gets the whole file with 200.
            if (std::sscanf(r.range.c_str(), "bytes=%lld-%lld", &a, &b) >= 1 && a >= 0) {
                if (a >= total) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(total));
                    r.status = 416;
                    Finish(Record(r), 0, false);
                    return;
                }
                start = a;
                // An end past the file or before the start is ignored and the range runs to the
                // last byte; "bytes=0-99" gives end 99 and a length of 100.
                if (b >= a && b < total) end = b;
                partial = true;
            }
        }
        const auto length = std::max<std::int64_t>(0, end - start + 1);
        res.status = partial ? 206 : 200;
        if (partial) res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total));
        r.status = res.status;
        r.bodyBytes = length;
        const std::size_t at = Record(r);
        if (length == 0) {
            Finish(at, 0, false);
            return;
        }
        // Counted from here because the release callback below takes it off again; the early
        // returns above have no such callback and never touch it.
        int now = ++active_;
        int peak = peak_;
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        auto began = std::chrono::steady_clock::now();
        auto written = std::make_shared<std::int64_t>(0);
        res.set_content_provider(
            static_cast<size_t>(length), "application/octet-stream",
            [file, start, faults, began, written](size_t offset, size_t wanted, httplib::DataSink& sink) {
                auto sent = static_cast<std::int64_t>(offset);
                // With a cut at 20000 the pieces are at most 16384 and then 3616 bytes, and the
                // next call returns false, which ends the connection. A cut at or past the length
                // has no effect.
                if (faults.cutAfter >= 0 && sent >= faults.cutAfter) return false;
                std::int64_t chunk = std::min<std::int64_t>(static_cast<std::int64_t>(wanted), 16384);
                if (faults.cutAfter >= 0) chunk = std::min(chunk, faults.cutAfter - sent);
                if (faults.throttle > 0) {
                    // At 1000 bytes per second a piece is at most 100 bytes, and the one at offset
                    // 500 waits until 500 ms after the start. The floor of 1 keeps rates below 10
                    // from making empty pieces.
                    chunk = std::min<std::int64_t>(chunk, std::max<std::int64_t>(1, faults.throttle / 10));
                    auto due = began + std::chrono::milliseconds(sent * 1000 / faults.throttle);
                    std::this_thread::sleep_until(due);
                }
                std::string buffer(static_cast<size_t>(chunk), '\0');
                file->seekg(start + sent);
                file->read(buffer.data(), chunk);
                for (auto c : faults.corrupt) {
                    // Corrupt offsets count from the start of the file, not of the answer: with
                    // start 1000, 500 sent and offset 1502, byte 2 of this piece is flipped.
                    auto flip = c - (start + sent);
                    if (flip >= 0 && flip < chunk) buffer[static_cast<size_t>(flip)] = static_cast<char>(~buffer[static_cast<size_t>(flip)]);
                }
                if (!sink.write(buffer.data(), buffer.size())) return false;
                *written += chunk;
                return true;
            },
            [this, at, written, length](bool success) {
                --active_;
                Finish(at, *written, !success || *written < length);
            });
    });

    if (options_.port > 0) {
        if (!server_->bind_to_port("127.0.0.1", options_.port)) throw std::runtime_error("content server: cannot bind 127.0.0.1:" + std::to_string(options_.port));
        port_ = options_.port;
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("content server: cannot bind 127.0.0.1");
    }
    if (listenSocket_ >= 0) ::listen(listenSocket_, 1024);
    // Start returns only once the loop reports that it is running, so a caller can connect at
    // once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
}

void ContentServer::Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

bool ParsePort(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // "80x" stops at the x and an empty text has no digits, so both fail; out is written only on
    // success.
    if (*text == '\0' || *end != '\0' || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream whole;
    whole << in.rdbuf();
    // Only a read error counts as failure here: an empty file gives an empty string, not nothing.
    if (in.bad()) return std::nullopt;
    return std::move(whole).str();
}

}  // namespace radav::content
