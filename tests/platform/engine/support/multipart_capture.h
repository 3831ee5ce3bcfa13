#pragma once
// A POST route on a LocalServer that keeps every multipart request it receives: the sections in
// the order they arrived (name, file name, content type, bytes) and the request headers, and
// answers with a scripted status and body after an optional delay.

#include <httplib.h>

#include <atomic>
#include <chrono>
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

class MultipartCapture {
public:
    // Registers the route on the server (before it starts).
    void Attach(httplib::Server& server, const std::string& path) {
        server.Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            CapturedPost post;
            post.path = path;
            post.headers.insert(req.headers.begin(), req.headers.end());
            if (req.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& file) {
                        post.sections.push_back({file.name, file.filename, file.content_type, {}});
                        return true;
                    },
                    [&](const char* data, std::size_t length) {
                        post.sections.back().data.append(data, length);
                        return true;
                    });
            } else {
                std::string body;
                reader([&](const char* data, std::size_t length) {
                    body.append(data, length);
                    return true;
                });
                post.sections.push_back({"", "", req.get_header_value("Content-Type"), body});
            }
            {
                std::lock_guard lock(mutex_);
                posts_.push_back(std::move(post));
            }
            const int delay = delayMs.load();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            res.status = status.load();
            std::lock_guard lock(mutex_);
            res.set_content(reply, "text/plain");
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

    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};

private:
    std::mutex mutex_;
    std::vector<CapturedPost> posts_;
    std::string reply = "ok";
};

}  // namespace testsupport
