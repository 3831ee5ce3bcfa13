#pragma once
// A POST route on a LocalServer that keeps every multipart request it receives: the sections in
// the order they arrived (name, file name, content type, bytes) and the request headers, and
// answers with a scripted status (or the next of a scripted list of statuses) and body after an
// optional delay. It counts the requests being answered and the most at once.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct CapturedSection {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string data;
};

struct CapturedPost {
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::vector<CapturedSection> sections;

    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    // The first section of the name (an empty one when there is none).
    const CapturedSection& Section(const std::string& name) const {
        static const CapturedSection none;
        for (const auto& s : sections) {
            if (s.name == name) return s;
        }
        return none;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& s : sections) names.push_back(s.name);
        return names;
    }
};

// The request's body as it arrived: its multipart sections in order, or (any other body) one
// unnamed section with the request's content type.
inline std::vector<CapturedSection> ReadSections(const httplib::Request& req, const httplib::ContentReader& reader) {
    std::vector<CapturedSection> sections;
    if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& file) {
                sections.push_back({file.name, file.filename, file.content_type, {}});
                return true;
            },
            [&](const char* data, std::size_t length) {
                if (!sections.empty()) sections.back().data.append(data, length);
                return true;
            });
    } else {
        std::string body;
        reader([&](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        sections.push_back({"", "", req.get_header_value("Content-Type"), std::move(body)});
    }
    return sections;
}

class MultipartCapture {
public:
    // Registers the route on the server (before it starts).
    void Attach(httplib::Server& server, const std::string& path) {
        server.Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            CapturedPost post;
            post.path = path;
            post.headers.insert(req.headers.begin(), req.headers.end());
            post.sections = ReadSections(req, reader);
            const int now = ++inFlight;
            for (int seen = maxInFlight.load(); now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
            }
            {
                std::lock_guard lock(mutex_);
                posts_.push_back(std::move(post));
            }
            const int delay = delayMs.load();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::lock_guard lock(mutex_);
            res.status = status.load();
            if (!statuses_.empty()) {
                res.status = statuses_.front();
                statuses_.pop_front();
            }
            res.set_content(reply, "text/plain");
            --inFlight;
        });
    }

    std::vector<CapturedPost> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return posts_.size();
    }
    void SetReply(std::string text) {
        std::lock_guard lock(mutex_);
        reply = std::move(text);
    }
    // The statuses of the next requests, in order; `status` once they are used up.
    void SetStatuses(std::deque<int> next) {
        std::lock_guard lock(mutex_);
        statuses_ = std::move(next);
    }

    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};
    std::atomic<int> inFlight{0};     // requests received and not yet answered
    std::atomic<int> maxInFlight{0};  // the most at one time

private:
    std::mutex mutex_;
    std::vector<CapturedPost> posts_;
    std::string reply = "ok";
    std::deque<int> statuses_;
};

}  // namespace testsupport
