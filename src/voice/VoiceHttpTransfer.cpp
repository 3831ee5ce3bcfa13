/*
 * Keeps downloaded voice messages in a file cache, decodes bodies that arrive as Base64 text, and
 * starts the HTTP requests that fetch or store a message. The steps are independent: a download
 * neither looks in the cache nor fills it, and nothing is decoded on the way, so the caller joins
 * them. The cache calls share only the path derived from the address. File errors end inside the
 * read and write calls as warnings, while requests run later as coroutines and answer under their
 * request id.
 */
#include "voice/VoiceHttpTransfer.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/CoroutineManager.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/WebRequest.h"
#include "net/YarrowhallHttpClient.h"

namespace Brindlecove::VoIP {

namespace fs = std::filesystem;

// The hash gives a fixed-length name without characters a file system would refuse. A folder that
// cannot be created throws here; ReadCache and WriteCache call this inside their try blocks, but a
// direct caller gets the exception.
std::string VoiceHttpDownloader::GetCachePath(const std::string& url) {
    const fs::path folder = fs::path(engine::Application::persistentDataPath()) / CacheFolderName;
    if (!fs::exists(folder)) fs::create_directories(folder);
    return (folder / ScriptFramework::Util::md5(url)).string();
}

std::optional<std::vector<std::uint8_t>> VoiceHttpDownloader::ReadCache(const std::string& url) {
    if (url.empty()) return std::nullopt;
    try {
        const std::string path = GetCachePath(url);
        std::error_code ec;
        // A missing file is the normal cache miss, so it returns none without a warning; the error
        // code overload keeps a failed status query from throwing.
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("cannot read " + path);
        // An existing file of zero bytes gives an empty vector, which is different from none.
        return bytes;
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[VoiceHttpDownloader] ReadCache failed: ") + e.what());
        return std::nullopt;
    }
}

void VoiceHttpDownloader::WriteCache(const std::string& url, const std::vector<std::uint8_t>* data) {
    if (url.empty() || data == nullptr || data->empty()) return;
    try {
        const std::string path = GetCachePath(url);
        const std::string temporary = path + ".tmp";
        {
            // The inner scope closes the stream before the rename, since some platforms refuse to
            // rename an open file.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("cannot create " + temporary);
            out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
            // Buffered bytes may fail only when they reach the file, so the flush has to come
            // before the check.
            out.flush();
            if (!out) throw std::runtime_error("cannot write " + temporary);
        }
        std::error_code ec;
        fs::rename(temporary, path, ec);
        if (ec) {
            fs::remove(temporary, ec);
            throw std::runtime_error("cannot replace " + path);
        }
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[VoiceHttpDownloader] WriteCache failed: ") + e.what());
    }
}

namespace {

int Base64Value(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Strict standard Base64: whole quads, '=' only as the last one or two characters.
std::optional<std::vector<std::uint8_t>> DecodeBase64(const std::uint8_t* text, std::size_t length) {
    // Whole quads are required, so text with line breaks inside it is rejected too: a blank has no
    // Base64 value.
    if (length == 0 || length % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (text[length - 1] == '=') ++padding;
    if (padding == 1 && text[length - 2] == '=') ++padding;
    std::vector<std::uint8_t> out;
    out.reserve(length / 4 * 3);
    for (std::size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            // Padding counts as zero bits only in the final quad; an '=' elsewhere goes to
            // Base64Value, gets -1 and rejects the whole text.
            const bool pad = last && k >= 4 - static_cast<int>(padding);
            v[k] = pad ? 0 : Base64Value(text[i + static_cast<std::size_t>(k)]);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits: "TWFu" gives 19, 22, 5, 46, which is 0x4D616E, the bytes
        // of "Man".
        const std::uint32_t quad = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        // Each '=' drops one byte from the end: "TQ==" yields only 0x4D, and "TWE=" yields 0x4D
        // 0x61.
        if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(quad >> 8));
        if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(quad));
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> VoiceHttpDownloader::DecodeBase64Content(const std::vector<std::uint8_t>* data) {
    if (data == nullptr || data->empty()) return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = data->size();
    while (begin < end && IsBlank((*data)[begin])) ++begin;
    while (end > begin && IsBlank((*data)[end - 1])) --end;
    if (begin == end) return std::nullopt;
    if (auto decoded = DecodeBase64(data->data() + begin, end - begin)) return decoded;
    // Text that does not decode is taken as the message itself and returned whole, including the
    // blanks skipped above.
    return *data;
}

void VoiceHttpDownloader::GetBytes(const std::string& requestId, const std::string& url) {
    if (requestId.empty() || url.empty()) return;
    auto www = engine::WebRequest::Get(url);
    Corlanix::CoroutineManager::AddCoroutine(Corlanix::Net::YarrowhallHttpClient::getInstance()->request(requestId, www, true));
}

void VoiceHttpUploader::UploadFile(const std::string& requestId, const std::string& url,
                                   const std::vector<std::uint8_t>* fileData) {
    if (requestId.empty() || url.empty() || fileData == nullptr || fileData->empty()) return;
    // The string is built from the iterator range, so zero bytes in the audio are kept and the
    // length is exact.
    auto www = engine::WebRequest::Put(url, std::string(fileData->begin(), fileData->end()), "application/octet-stream");
    www->SetRequestHeader("Content-Type", "application/octet-stream");
    Corlanix::CoroutineManager::AddCoroutine(Corlanix::Net::YarrowhallHttpClient::getInstance()->request(requestId, www, false));
}

}  // namespace Brindlecove::VoIP
