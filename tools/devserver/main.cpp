// radav-devserver: the development server of the demo, on 127.0.0.1 only: the version
// information and the packed hot-update content over HTTP, and the small game server over TCP.
//
//   radav-devserver --content <server tree> [--version-info file.json] [--http-port N] [--tcp-port N]
//
// In the version-information file, "{base}" is replaced by the HTTP server's base address
// ("http://127.0.0.1:<port>/") and "{tcp}" by the game server's port. The first line printed is
//   devserver: http <base> tcp <port>
// then one line per request served and per game-server event. SIGINT or SIGTERM stops it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "content_server/ContentServer.h"
#include "devserver/GameServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

bool ParsePort(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: radav-devserver --content <server tree> [--version-info file.json] [--http-port N] [--tcp-port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string content;
    std::string versionFile;
    int httpPort = 0;
    int tcpPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (flag == "--content") {
            content = value;
        } else if (flag == "--version-info") {
            versionFile = value;
        } else if (flag == "--http-port") {
            if (!ParsePort(value, httpPort)) return Usage();
        } else if (flag == "--tcp-port") {
            if (!ParsePort(value, tcpPort)) return Usage();
        } else {
            return Usage();
        }
    }
    if (content.empty()) return Usage();
    std::string versionInfo;
    if (!versionFile.empty() && !ReadAll(versionFile, versionInfo)) {
        std::fprintf(stderr, "radav-devserver: cannot read %s\n", versionFile.c_str());
        return 1;
    }

    try {
        radav::devserver::GameServer game([](const std::string& line) {
            std::printf("devserver: %s\n", line.c_str());
            std::fflush(stdout);
        });
        game.Start(tcpPort);

        radav::content::ServerOptions options;
        options.root = content;
        options.port = httpPort;
        options.threads = 8;
        radav::content::ContentServer http(options);
        http.Start();
        ReplaceAll(versionInfo, "{base}", http.BaseUrl());
        ReplaceAll(versionInfo, "{tcp}", std::to_string(game.port()));
        if (!versionInfo.empty()) http.SetVersionInfo(versionInfo);

        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::printf("devserver: http %s tcp %d\n", http.BaseUrl().c_str(), game.port());
        std::fflush(stdout);

        std::size_t reported = 0;
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto requests = http.Requests();
            for (; reported < requests.size(); ++reported) {
                const auto& r = requests[reported];
                std::printf("devserver: %s /%s -> %d (%lld bytes)\n", r.method.c_str(), r.path.c_str(), r.status,
                            static_cast<long long>(r.bodyBytes));
            }
            std::fflush(stdout);
        }
        http.Stop();
        game.Stop();
        std::printf("devserver: stopped\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-devserver: %s\n", e.what());
        return 1;
    }
}
