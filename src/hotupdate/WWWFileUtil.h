#pragma once
// One-shot web downloads for the scripts: a text, a texture (kept as a file at a path the
// script chooses, and read from that file instead of the network when it is there) and any
// other file saved to a path the script chooses. No queue: each call starts its own routine on
// the root object RadavClient at once, and they end with it.
//
// Results reach the scripts through the Lua host: "LuaAPI.OnTextDownload" (address, 2, body
// text / "Success"; or address, 3, the error text, also for a failed texture) and
// "LuaAPI.OnTextureDownload" (address, 2, texture). A texture that does not decode is a
// failure with the decoder's reason. Every request times out after 30 s. Texts and textures
// are kept in memory up to a size limit (kTextBodyLimit, kTextureBodyLimit); other files go
// straight to their file, not through memory. A download stopped
// with RemoveDownloadCoroutine(url, true) reports nothing.
//
// Textures are made 2 x 2 in ARGB32 without mipmaps, anisotropic level 3, bilinear, and then
// the image is decoded into them. Nothing here keeps a delivered texture: it lives while it is
// used (engine/Object.h), by the script that received it or a widget showing it, and
// engine.Resources.UnloadUnusedAssets frees it once dropped. The files at the scripts' paths
// are the cache: a later download of the address reads the file instead of the network.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Coroutine.h"

namespace engine {
class Component;
class Texture2D;
}

class WWWFileUtil {
public:
    static WWWFileUtil* Instance();

    static constexpr int kSuccess = 2;
    static constexpr int kFailure = 3;
    static constexpr int kTimeoutSeconds = 30;
    static constexpr float kStoredTextureWait = 0.03f;
    // Bytes of a downloaded text kept at most.
    static constexpr std::uint64_t kTextBodyLimit = 4u << 20;
    // Bytes of a downloaded texture file kept at most: what a picture at the image decoder's
    // budget (engine::ImageBudget(), four bytes a pixel) can take even stored uncompressed, plus
    // room for the file's own structure. A longer answer fails as "Response body exceeds the
    // limit of N bytes" before it is decoded.
    static std::uint64_t TextureBodyLimit();

    static void DownloadText(const std::string& url);
    // nativePath may be empty: then no file is written or read.
    static void DownloadTexture(const std::string& url, const std::string& nativePath);
    static void DownloadMP4(const std::string& url, const std::string& localUrl);
    // Loads the image file into a texture and makes it the main texture of the texture widget
    // `comp`. False when the file does not exist, `comp` is no texture widget, or reading or
    // decoding fails (the error logged).
    static bool SetTextureFromCache(engine::Component* comp, const std::string& nativePath);
    // Turns an address into a file name from its last two pieces, without "/" and "?".
    static bool ChangeURLToNative(const std::string& url, std::string& native);

    // A texture made the way of this class from encoded image bytes; nothing with the reason
    // when they do not decode.
    static std::shared_ptr<engine::Texture2D> MakeTexture(std::string_view bytes, std::string& error);

    engine::Routine GetText(std::string url);
    engine::Routine GetTexture(std::string url, std::string nativePath);
    engine::Routine GetMP4(std::string url, std::string localUrl);

    // Records the routine under the address, replacing (with a warning) an earlier record; the
    // earlier routine goes on.
    void AddDownloadCoroutine(const std::string& url, std::shared_ptr<engine::Coroutine> routine);
    // Drops the record; with isStopCoroutine, stops its routine first.
    void RemoveDownloadCoroutine(const std::string& url, bool isStopCoroutine);

    std::map<std::string, std::shared_ptr<engine::Coroutine>> downloadingMap;

private:
    WWWFileUtil();
    static void Start(const std::string& url, engine::Routine routine);
    static void Deliver(const std::string& url, const std::shared_ptr<engine::Texture2D>& texture);
};
