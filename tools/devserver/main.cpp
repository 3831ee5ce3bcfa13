// radav-devserver: the development server of the demo, on 127.0.0.1 only: the version
// information and the packed hot-update content over HTTP, and the small game server over TCP.
//
//   radav-devserver --content <server tree> [--version-info file.json] [--http-port N] [--tcp-port N]
//                   [--faults LIST]
//
// In the version-information file, "{base}" is replaced by the HTTP server's base address
// ("http://127.0.0.1:<port>/") and "{tcp}" by the game server's port. Without a file the server
// answers the content's two streams ("{base}main/", "{base}slots/") and the game server's address
// as "ServerURL" ("127.0.0.1:{tcp}"), where the scripts look for it. The first line printed is
//   devserver: http <base> tcp <port>
// then one line per game-server event and one per request once its answer is over:
//   devserver: GET /main/Android/versions.json -> 200 (1234 bytes)
//   devserver: GET /main/Android/big.ab -> 200 dropped after 167772160 of 400000060 bytes
// with the path as asked and the body bytes really written. SIGINT or SIGTERM stops it.
// --faults LIST (a test aid, tools/faultcheck): the game server's connections take the comma-separated
// faults in turn (GameServer::ParseFault's names).
// --help prints the usage and exits 0; a wrong command line exits 2.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content_server/ContentServer.h"
#include "devserver/GameServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// The version information served without --version-info: the packed tree's two streams, and the
// game server's address for the scripts ("ServerURL", host:port).
constexpr const char* kDefaultVersionInfo =
    R"({"MinVersion": "1.0.0", "Version": "1.0.0", "MinSvnVersion": 0, "SvnVersion": 1, )"
    R"("VDic": "{base}main/", "SlotsPath": "{base}slots/", "ServerURL": "127.0.0.1:{tcp}"})";

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: radav-devserver --content DIR [options]\n"
                 "  --content DIR        the packer's server tree, served at / (required)\n"
                 "  --version-info FILE  body of the version endpoint; {base} and {tcp} are filled in (default: the\n"
                 "                       streams main/ and slots/ of --content, \"ServerURL\": \"127.0.0.1:{tcp}\")\n"
                 "  --http-port N        HTTP port on 127.0.0.1 (default: 0, any free port)\n"
                 "  --tcp-port N         game-server port on 127.0.0.1 (default: 0, any free port)\n"
                 "  --faults LIST        the game server's connections take these faults in turn, comma-separated:\n"
                 "                       session close midframe toolong negative garbage stall silence\n"
                 "  -h, --help           this help\n"
                 "The scripts find the game server in the version information's \"ServerURL\" (host:port):\n"
                 "a --version-info FILE gives it as \"ServerURL\": \"127.0.0.1:{tcp}\".\n");
}

int Usage(const std::string& wrong) {
    std::fprintf(stderr, "radav-devserver: %s\n", wrong.c_str());
    PrintUsage(stderr);
    return 2;
}

// One line of the server's log, whole and at once, from any thread.
void Say(const std::string& line) {
    static std::mutex lock;
    std::lock_guard hold(lock);
    std::printf("devserver: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string Describe(const radav::content::RequestRecord& r) {
    std::string line = r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query) + " -> " + std::to_string(r.status);
    if (r.dropped) {
        return line + " dropped after " + std::to_string(r.sentBytes) + " of " + std::to_string(r.bodyBytes) + " bytes";
    }
    return line + " (" + std::to_string(r.sentBytes) + " bytes)";
}

}  // namespace

int main(int argc, char** argv) {
    std::string content;
    std::string versionFile;
    int httpPort = 0;
    int tcpPort = 0;
    std::vector<radav::devserver::GameServer::Fault> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (flag != "--content" && flag != "--version-info" && flag != "--http-port" && flag != "--tcp-port" &&
            flag != "--faults") {
            return Usage("unknown option '" + std::string(flag) + "'");
        }
        if (i + 1 >= argc) return Usage(std::string(flag) + " needs a value");
        const char* value = argv[++i];
        if (flag == "--content") {
            content = value;
        } else if (flag == "--version-info") {
            versionFile = value;
        } else if (flag == "--faults") {
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view name = rest.substr(0, comma);
                radav::devserver::GameServer::Fault fault{};
                if (!radav::devserver::GameServer::ParseFault(name, fault)) {
                    return Usage("--faults: unknown fault '" + std::string(name) + "'");
                }
                faults.push_back(fault);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            if (faults.empty()) return Usage("--faults needs at least one fault");
        } else if (flag == "--http-port") {
            if (!radav::content::ParsePort(value, httpPort)) return Usage("--http-port needs a port from 0 to 65535, not '" + std::string(value) + "'");
        } else if (!radav::content::ParsePort(value, tcpPort)) {
            return Usage("--tcp-port needs a port from 0 to 65535, not '" + std::string(value) + "'");
        }
    }
    if (content.empty()) return Usage("--content is required");
    if (std::error_code ec; !std::filesystem::is_directory(content, ec)) {
        std::fprintf(stderr, "radav-devserver: the content folder %s is missing: give --content the packer's server tree "
                             "(radav-pack DESCRIPTION --server DIR)\n", content.c_str());
        return 2;
    }
    std::string versionInfo = kDefaultVersionInfo;
    if (!versionFile.empty()) {
        auto text = radav::content::ReadWholeFile(versionFile);
        if (!text) {
            std::fprintf(stderr, "radav-devserver: cannot read %s\n", versionFile.c_str());
            return 1;
        }
        versionInfo = std::move(*text);
    }

    try {
        radav::devserver::GameServer game([](const std::string& line) { Say(line); });
        game.SetFaults(faults);
        game.Start(tcpPort);

        radav::content::ServerOptions options;
        options.root = content;
        options.port = httpPort;
        options.threads = 8;
        options.onFinished = [](const radav::content::RequestRecord& r) { Say(Describe(r)); };
        radav::content::ContentServer http(options);
        http.Start();
        ReplaceAll(versionInfo, "{base}", http.BaseUrl());
        ReplaceAll(versionInfo, "{tcp}", std::to_string(game.port()));
        if (!versionInfo.empty()) http.SetVersionInfo(versionInfo);

        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        Say("http " + http.BaseUrl() + " tcp " + std::to_string(game.port()));
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        http.Stop();
        game.Stop();
        Say("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "radav-devserver: %s\n", e.what());
        return 1;
    }
}
