#pragma once
// The telemetry back end's upload and report endpoints on 127.0.0.1 for tests: "/upload" takes a
// multipart form and keeps its parts in the order they came, "/report" takes a URL-encoded form
// and keeps its pairs in order. Each route answers with scripted statuses (one per request, then
// 200) after a scripted delay, and keeps every request's headers. Shared by the telemetry, view
// and start-up tests.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/support/local_server.h"
#include "platform/engine/support/multipart_capture.h"
#include "src/telemetry/support/CollectorFixture.h"

namespace zttest {

struct Part {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string content;
};

struct Request {
    std::string route;
    std::map<std::string, std::string> headers;
    std::vector<Part> parts;                                  // "/upload"
    std::vector<std::pair<std::string, std::string>> pairs;  // "/report"
    std::chrono::steady_clock::time_point at;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<absent>" : it->second;
    }
    const Part* Find(const std::string& name) const {
        for (const auto& p : parts) {
            if (p.name == name) return &p;
        }
        return nullptr;
    }
    std::string Field(const std::string& name) const {
        if (const Part* p = Find(name)) return p->content;
        for (const auto& [k, v] : pairs) {
            if (k == name) return v;
        }
        return "<absent>";
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& p : parts) out.push_back(p.name);
        for (const auto& kv : pairs) out.push_back(kv.first);
        return out;
    }
};

class ZtServer {
public:
    ZtServer() {
        for (const char* route : {"/upload", "/report"}) {
            server_.server().Post(route, [this, route = std::string(route)](const httplib::Request& req, httplib::Response& res,
                                                                            const httplib::ContentReader& reader) {
                Request r;
                r.route = route;
                for (const auto& [k, v] : req.headers) r.headers[k] = v;
                auto sections = testsupport::ReadSections(req, reader);
                if (req.is_multipart_form_data()) {
                    for (auto& section : sections) {
                        r.parts.push_back({section.name, section.fileName, section.contentType, std::move(section.data)});
                    }
                } else {
                    r.pairs = collecttest::ParseForm(sections.front().data);
                }
                int status = 200;
                std::chrono::milliseconds delay{0};
                {
                    std::lock_guard lock(mutex_);
                    ++arrived_[route];
                    auto& queue = statuses_[route];
                    if (!queue.empty()) {
                        status = queue.front();
                        queue.pop_front();
                    }
                    delay = delays_[route];
                    auto& each = eachDelays_[route];
                    if (!each.empty()) {
                        delay = each.front();
                        each.pop_front();
                    }
                }
                if (delay.count() > 0) std::this_thread::sleep_for(delay);
                r.at = std::chrono::steady_clock::now();
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(std::move(r));
                }
                cv_.notify_all();
                res.status = status;
                res.set_content(status < 400 ? "stored " + route : "refused", "text/plain");
            });
        }
        server_.Start();
    }

    // The next requests of a route answer with these statuses, in order (then 200).
    void Script(const std::string& route, std::vector<int> statuses) {
        std::lock_guard lock(mutex_);
        for (int s : statuses) statuses_[route].push_back(s);
    }
    // Every answer of the route waits this long first.
    void Delay(const std::string& route, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delays_[route] = delay;
    }
    // The next requests of a route wait these times, in order (then the route's delay).
    void DelayEach(const std::string& route, std::vector<std::chrono::milliseconds> delays) {
        std::lock_guard lock(mutex_);
        for (auto d : delays) eachDelays_[route].push_back(d);
    }
    // Requests that have reached the route, answered or still waiting.
    std::size_t Arrived(const std::string& route) {
        std::lock_guard lock(mutex_);
        return arrived_[route];
    }
    // The answered requests of a route, in the order they were answered.
    std::vector<Request> Requests(const std::string& route) {
        std::lock_guard lock(mutex_);
        std::vector<Request> out;
        for (const auto& r : requests_) {
            if (r.route == route) out.push_back(r);
        }
        return out;
    }
    std::size_t Count(const std::string& route) { return Requests(route).size(); }
    // Waits (real time) until the route has had n requests; false after the limit.
    bool WaitFor(const std::string& route, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t c = 0;
            for (const auto& r : requests_) c += r.route == route ? 1 : 0;
            return c >= n;
        });
    }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const { return server_.Url(path); }
    void Stop() { server_.Stop(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    std::map<std::string, std::deque<int>> statuses_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::map<std::string, std::deque<std::chrono::milliseconds>> eachDelays_;
    std::map<std::string, std::size_t> arrived_;
    testsupport::LocalServer<> server_;  // last: stopped before the state its handlers use goes
};

}  // namespace zttest
