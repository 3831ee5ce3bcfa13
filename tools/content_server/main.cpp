// radav-content-server: serves a content folder on 127.0.0.1.
//   radav-content-server <folder> [--port N] [--version-info file.json] [--cert cert.pem --key key.pem]
// Prints the base address once it serves; SIGINT or SIGTERM stops it. --help prints the usage
// with every flag and its default and exits 0; a wrong command line exits 2, a server that
// cannot start exits 1.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "content_server/ContentServer.h"

namespace {

// A signal handler may do little more than set a flag of this type; the loop in main polls it and
// does the stopping itself.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: radav-content-server <folder> [options]\n"
                 "  <folder>             the packer's server tree, served at / (required)\n"
                 "  --port N             HTTP port on 127.0.0.1 (default: 0, any free port)\n"
                 "  --version-info FILE  body of /version/upgrade/client_update_config (default: {})\n"
                 "  --cert FILE          PEM certificate, with --key: serve HTTPS (default: plain HTTP)\n"
                 "  --key FILE           PEM private key of --cert (default: none)\n"
                 "  -h, --help           this help\n");
}

// Returns the exit code so that main can end with one return statement. The text goes to standard
// error, while --help uses standard output.
int Usage(const std::string& wrong) {
    std::fprintf(stderr, "radav-content-server: %s\n", wrong.c_str());
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    radav::content::ServerOptions options;
    std::string versionInfo;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        // Whatever does not begin with a dash is the folder, in any position among the options.
        if (flag.rfind("-", 0) != 0) {
            if (!options.root.empty()) return Usage("one folder only, not also '" + flag + "'");
            options.root = flag;
            continue;
        }
        // Checked before the value is fetched, so an unknown flag in last place is reported as
        // unknown and not as lacking a value.
        if (flag != "--port" && flag != "--version-info" && flag != "--cert" && flag != "--key") {
            return Usage("unknown option '" + flag + "'");
        }
        if (i + 1 >= argc) return Usage(flag + " needs a value");
        // The next argument is taken even if it looks like a flag: "--port --cert" tries "--cert"
        // as a port and fails.
        const std::string value = argv[++i];
        if (flag == "--port") {
            if (!radav::content::ParsePort(value.c_str(), options.port)) {
                return Usage("--port needs a port from 0 to 65535, not '" + value + "'");
            }
            continue;
        }
        // The other three flags name files whose contents are used. An unreadable one exits 1, not
        // 2, as the command line itself was well formed.
        auto text = radav::content::ReadWholeFile(value);
        if (!text) {
            std::fprintf(stderr, "radav-content-server: cannot read %s (%s)\n", value.c_str(), flag.c_str());
            return 1;
        }
        (flag == "--version-info" ? versionInfo : flag == "--cert" ? options.certificatePem : options.keyPem) = *text;
    }
    if (options.root.empty()) return Usage("the folder to serve is required");
    if (options.certificatePem.empty() != options.keyPem.empty()) return Usage("--cert and --key go together");
    // The error_code form reports a failure as false instead of throwing, which matters because
    // this line is outside the try block.
    if (std::error_code ec; !std::filesystem::is_directory(options.root, ec)) {
        std::fprintf(stderr, "radav-content-server: the folder %s is missing\n", options.root.c_str());
        return 1;
    }
    try {
        radav::content::ContentServer server(options);
        // Without a text the server keeps its default body.
        if (!versionInfo.empty()) server.SetVersionInfo(versionInfo);
        server.Start();
        std::printf("%s\n", server.BaseUrl().c_str());
        // Output to a pipe is buffered, so without the flush a parent process waiting for the
        // address would not see it while the server runs.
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
