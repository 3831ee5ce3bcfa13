/*
 * Keeps named files in memory and serves them over real HTTP, so transfer tests exercise the
 * client's whole request path. A file enters through a PUT request or directly from the test, and
 * one stored copy answers both the raw and the Base64 route. Requests are handled on the server's
 * own threads while the test reads and writes the same store, so both sides take one mutex. The
 * list of content types, one for each PUT, also serves as the count of uploads.
 */
#pragma once
// The voice-file server of the transfer tests on 127.0.0.1: GET of stored bytes, the same as
// Base64 text, 404 and 500 answers; PUT stores the body and records its content type.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../../platform/engine/support/local_server.h"

namespace voicetest {

// Standard Base64 with padding (the server's encoding of stored files).
inline std::string Base64(const std::string& in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        std::uint32_t v = 0;
        // Each group of three bytes is packed into 24 bits, the first byte highest. Bytes past the
        // end of the input count as zero.
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<std::uint8_t>(in[i + k]) : 0u);
        // A group of n bytes yields n + 1 characters and is filled up with padding: "hi" has n = 2
        // and becomes "aGk=", and a single byte gives two characters and two pads.
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

class VoiceServer {
public:
    // The routes are registered before the server starts, so no request can meet a route table
    // that is still being filled.
    VoiceServer() {
        auto& s = server_.server();
        s.Get("/voice/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Group 1 of the route pattern is whatever follows /voice/, and it is the key under
            // which PUT stored the file.
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        s.Get("/base64/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            // The line breaks around the text are deliberate: a client has to trim them before it
            // can decode the body.
            res.set_content("\r\n" + Base64(it->second) + "\n", "text/plain");
        });
        s.Get("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        s.Put("/voice/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            files_[req.matches[1]] = req.body;
            contentTypes_.push_back(req.get_header_value("Content-Type"));
            res.set_content("stored " + std::to_string(req.body.size()), "text/plain");
        });
        server_.Start();
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::string File(const std::string& name) {
        std::lock_guard lock(mutex_);
        // The contents are returned as a copy made under the lock, so the caller can go on using
        // them while further requests change the store.
        return files_[name];
    }
    void Put(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(bytes);
    }
    std::vector<std::string> ContentTypes() {
        std::lock_guard lock(mutex_);
        return contentTypes_;
    }
    int Puts() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(contentTypes_.size());
    }

private:
    testsupport::LocalServer<> server_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> contentTypes_;
};

}  // namespace voicetest
