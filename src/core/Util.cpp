/*
 * Builds the app's folder paths from the engine's base folders, computes MD5 digests, checks file
 * names and clears scene children. Paths are joined afresh on each call, except the cache-file
 * folder, which stays in a mutex-guarded Cache until ResetCachedPaths empties it. The bundle path
 * functions run CheckFileName before joining, so a refused name throws instead of giving a path.
 * Both digest functions take a new context from NewMd5, feed it and close it once with Finish.
 */
#include "core/Util.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/AppConst.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace ScriptFramework {

namespace {

// Only A to Z change, whatever the C locale; other bytes, UTF-8 sequences included, pass through
// as they are.
std::string LowerAppName() {
    std::string name = AppConst::AppName;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

struct Cache {
    std::mutex lock;
    std::string cacheFile;  // s_CacheFile
};

// A function-local static is built on first use, so a call made while other globals are being
// initialized still finds a ready mutex.
Cache& C() {
    static Cache cache;
    return cache;
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx NewMd5() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    return ctx;
}

// MD5 yields 16 bytes, hence 32 digits. The high half of each byte comes first: 0x5f becomes "5f".
// The context takes no more data afterwards without a new init.
std::string Finish(EVP_MD_CTX* ctx) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1) {
        throw std::runtime_error("the MD5 digest failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace

std::string Util::DataPath() {
    if (engine::Application::platform() == engine::RuntimePlatform::WindowsPlayer) {
        return "C:/ProgramData/Yarrowhall/";
    }
    return engine::Application::persistentDataPath() + "/" + LowerAppName() + "/";
}

std::string Util::AssetDirectory() { return DataPath(); }

std::string Util::LanguageDirectory() { return DataPath() + "CSLanguage/"; }

std::string Util::BundleDirectory() { return engine::Application::persistentDataPath() + "/Bundles/"; }

std::string Util::AppContentPath(bool isCommon) {
    if (isCommon) {
        return engine::Application::streamingAssetsPath() + "/";
    }
    return engine::Application::streamingAssetsPath() + "/" + YarrowhallAppUtil::osDir + "/";
}

std::string Util::StreamingBundleDirectory() { return AppContentPath() + "zip/ab/"; }

std::string Util::TempCachePath() { return engine::Application::temporaryCachePath() + "/" + LowerAppName() + "/"; }

std::string Util::CacheFilePath() {
    // Held over both check and fill, so two threads cannot write the text at once. TempCachePath
    // must not take this lock, because std::mutex is not recursive.
    std::lock_guard lock(C().lock);
    if (C().cacheFile.empty()) {
        C().cacheFile = TempCachePath() + "CacheFile/";
    }
    return C().cacheFile;
}

std::string Util::GetBundleLocalPathByName(std::string_view name) {
    CheckFileName(name, true);
    return BundleDirectory() + std::string(name) + ".assetbundle";
}

std::string Util::GetEngineBundleLocalPath(std::string_view name) {
    CheckFileName(name, true);
    return BundleDirectory() + std::string(name);
}

std::string Util::GetEngineBundleStreamingPath(std::string_view name) {
    CheckFileName(name, true);
    return StreamingBundleDirectory() + std::string(name);
}

std::string Util::md5(std::string_view source) {
    MdCtx ctx = NewMd5();
    if (EVP_DigestUpdate(ctx.get(), source.data(), source.size()) != 1) {
        throw std::runtime_error("the MD5 digest failed");
    }
    return Finish(ctx.get());
}

std::string Util::md5file(const std::string& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw std::runtime_error(fmt::format("cannot open \"{}\": {}", file, std::strerror(errno)));
        }
        MdCtx ctx = NewMd5();
        std::array<char, 64 * 1024> buffer{};
        // A short last read sets the fail bit, yet gcount still reports its bytes, so they are
        // hashed before the loop ends. A file of 70,000 bytes gives 65,536, then 4,464.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize n = in.gcount();
            if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
                throw std::runtime_error("the MD5 digest failed");
            }
        }
        // Reaching the end sets the fail bit too, so bad() is what tells a real read error from a
        // normal finish.
        if (in.bad()) {
            throw std::runtime_error(fmt::format("cannot read \"{}\"", file));
        }
        return Finish(ctx.get());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("md5file() fail, error:") + e.what());
    }
}

void Util::ClearChild(engine::GameObject* go) {
    if (!engine::Object::IsAlive(go)) {
        return;
    }
    // Counting down keeps the remaining indices valid whether Destroy takes a child out of the
    // list at once or later.
    for (int i = go->childCount() - 1; i >= 0; --i) {
        engine::Destroy(go->GetChild(i));
    }
}

namespace {

// The error_code forms turn a missing or unreadable folder into false instead of an exception. An
// iterator equal to the default one means there are no entries.
bool FolderHasEntries(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    std::filesystem::directory_iterator it(folder, ec);
    return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

int Util::CheckRuntimeFile() {
    if (!engine::Application::isEditor()) {
        return 0;
    }
    const std::filesystem::path streaming = engine::Application::streamingAssetsPath();
    std::error_code ec;
    // Tested before the wrappers, so -1 is the answer when both are missing.
    if (!FolderHasEntries(streaming) || !std::filesystem::exists(streaming / "files.txt", ec)) {
        return -1;
    }
    // The binding layer's generated wrappers.
    if (!FolderHasEntries(std::filesystem::path(AppConst::FrameworkRoot()) / "Generate")) {
        return -2;
    }
    return 0;
}

void Util::CheckFileName(std::string_view name, bool allowSubfolders) {
    auto refuse = [&](const char* why) {
        throw std::invalid_argument(fmt::format("refused file name \"{}\": {}", name, why));
    };
    if (name.empty()) refuse("the name is empty");
    if (name.find('\0') != std::string_view::npos) refuse("it holds a NUL byte");
    if (name.find('\\') != std::string_view::npos) refuse("it holds a back-slash");
    if (name.front() == '/') refuse("absolute paths are not allowed");
    if (!allowSubfolders && name.find('/') != std::string_view::npos) refuse("folder separators are not allowed");
    // Whole parts are compared, so "a..b" passes while "a/../b" is refused: its parts are "a" from
    // 0, then ".." from 2. For the last part min turns npos into the length, and start then steps
    // past the size, which ends the loop.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") refuse("\"..\" leaves the folder");
        start = end + 1;
    }
}

// The next CacheFilePath call computes the text again and so picks up a temporary folder that has
// changed since.
void Util::ResetCachedPaths() {
    std::lock_guard lock(C().lock);
    C().cacheFile.clear();
}

}  // namespace ScriptFramework
