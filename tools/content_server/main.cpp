// radav-content-server: serves a content folder on 127.0.0.1.
//   radav-content-server <folder> [--port N] [--version-info file.json] [--cert cert.pem --key key.pem]

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "content_server/ContentServer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: radav-content-server <folder> [--port N] [--version-info f] [--cert c --key k]\n");
        return 2;
    }
    radav::content::ServerOptions options;
    options.root = argv[1];
    std::string versionInfo;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port") options.port = std::stoi(argv[i + 1]);
        else if (flag == "--version-info") versionInfo = ReadAll(argv[i + 1]);
        else if (flag == "--cert") options.certificatePem = ReadAll(argv[i + 1]);
        else if (flag == "--key") options.keyPem = ReadAll(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    try {
        radav::content::ContentServer server(options);
        if (!versionInfo.empty()) server.SetVersionInfo(versionInfo);
        server.Start();
        std::printf("%s\n", server.BaseUrl().c_str());
        std::fflush(stdout);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-content-server: %s\n", e.what());
        return 1;
    }
}
