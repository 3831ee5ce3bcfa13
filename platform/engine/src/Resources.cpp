/*
 * Loads assets from files below the application's resource folder and shares them through one
 * process-wide cache guarded by a mutex. A load turns a path and type into an existing file, looks
 * that file up in the cache and, on a miss, reads and decodes it before storing the result.
 * Templates and materials load what they refer to through the same entry point while being
 * decoded, so the mutex is not held during decoding. Entries go when an unload finds them
 * unreferenced, when the resource folder changes or when the engine shuts down.
 */
#include "engine/Resources.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Ownership.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "engine/ProfilerRecorder.h"

namespace engine {
namespace {

// The suffix is appended to the path as it stands, so callers leave it out: "Data/level" as Text
// tries level.txt, then level.json, then level.bytes.
struct Extension {
    const char* suffix;
    ResourceType type;
};

// The order in which a load of any type tries the files.
constexpr Extension kExtensions[] = {
    {".prefab.json", ResourceType::Template}, {".asset.json", ResourceType::DataObject},
    {".tex", ResourceType::Texture},          {".wav", ResourceType::Audio},
    {".anim.json", ResourceType::Animation},
    {".mat.json", ResourceType::Material},    {".shader.json", ResourceType::Shader},
    {".txt", ResourceType::Text},             {".json", ResourceType::Text},
    {".bytes", ResourceType::Text},
};

struct Cache {
    // Guards both fields below. It is not recursive, so code that may call back into Load has to
    // run without it.
    std::mutex mutex;
    std::string root;  // the resource folder the entries came from
    std::map<std::string, std::shared_ptr<Object>, std::less<>> assets;  // by file
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// A path that can name a built-in resource: relative, "/"-separated, no "..".
bool IsResourcePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Only a whole segment equal to ".." is refused: "a/../b" fails at its second segment,
        // while "a..b/c" passes.
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ResourceError(file.string(), "cannot be opened");
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file is no error: inserting nothing marks only the string stream as failed, and the
    // result is an empty string.
    if (in.bad()) throw ResourceError(file.string(), "cannot be read");
    return ss.str();
}

std::shared_ptr<Object> Decode(ResourceType type, const std::string& bytes, std::string name, const std::string& source) {
    switch (type) {
        case ResourceType::Template:
            // The callback re-enters Load for what the template refers to, which would deadlock if
            // the caller held the cache mutex.
            return Template::Parse(bytes, std::move(name), source,
                                   [](std::string_view path, ResourceType t) { return Resources::Load(path, t); });
        case ResourceType::DataObject: return DataObject::Parse(bytes, std::move(name), source);
        case ResourceType::Texture: return Texture2D::Decode(bytes, std::move(name), source);
        case ResourceType::Audio: return AudioClip::DecodeWav(bytes, std::move(name), source);
        case ResourceType::Text: return std::make_shared<TextAsset>(std::move(name), bytes);
        case ResourceType::Animation: return AnimationClip::Parse(bytes, std::move(name), source);
        case ResourceType::Material:
            return Material::Parse(bytes, std::move(name), source, [](std::string_view shader) {
                if (auto found = Shader::Find(shader)) return found;
                // A shader not yet registered is loaded from "Shaders/<name>".
                return std::static_pointer_cast<Shader>(Resources::Load("Shaders/" + std::string(shader), ResourceType::Shader));
            });
        case ResourceType::Shader: return Shader::Parse(bytes, std::move(name), source);
        // Find pairs a file with a concrete type from the table, so a load asked for Any has its
        // real type by now.
        case ResourceType::Any: break;
    }
    return nullptr;
}

struct Found {
    std::filesystem::path file;
    ResourceType type = ResourceType::Any;
    const char* suffix = "";
};

// An empty file in the result means the path was refused, no resource folder is set or no file
// fits. With Any the table's order decides: if "a.tex" and "a.wav" both exist, "a" gives the
// texture.
Found Find(std::string_view path, ResourceType type) {
    if (!IsResourcePath(path)) return {};
    const std::string& root = Application::resourcesPath();
    if (root.empty()) return {};
    for (const Extension& e : kExtensions) {
        if (type != ResourceType::Any && e.type != type) continue;
        std::filesystem::path file = std::filesystem::path(root) / (std::string(path) + e.suffix);
        std::error_code ec;
        // With the error code a place that cannot be examined counts as not found instead of
        // throwing.
        if (std::filesystem::is_regular_file(file, ec)) return {file, e.type, e.suffix};
    }
    return {};
}

// Drops entries of an earlier resource folder (a new engine run with other roots).
void CheckRootLocked(Cache& cache) {
    const std::string& root = Application::resourcesPath();
    if (cache.root != root) {
        cache.assets.clear();
        cache.root = root;
    }
}

}  // namespace

std::filesystem::path Resources::Resolve(std::string_view path, ResourceType type) { return Find(path, type).file; }

// Gives null when no file fits, but throws ResourceError when the file found cannot be opened or
// read.
std::shared_ptr<Object> Resources::Load(std::string_view path, ResourceType type) {
    ProfilerScope timed(ProfilerCategory::Loading, ProfilerMarkers::LoadingReadObject);
    // Loaded assets go with the engine that loaded them.
    static const int shutdownListener = Engine::AddShutdownListener([] { Resources::Reset(); });
    static_cast<void>(shutdownListener);
    Found found = Find(path, type);
    if (found.file.empty()) return nullptr;
    const std::string key = found.file.string();
    Cache& cache = TheCache();
    {
        std::lock_guard lock(cache.mutex);
        CheckRootLocked(cache);
        // The map can still hold an asset that was destroyed; it counts as a miss and its file is
        // read again.
        if (auto it = cache.assets.find(key); it != cache.assets.end() && Object::IsAlive(it->second.get()))
            return it->second;
    }
    // The file names the resource in messages by its path below the resource folder.
    const std::string source = std::string(path) + found.suffix;
    std::shared_ptr<Object> asset = Decode(found.type, ReadFile(found.file), AssetNameFromPath(path), source);
    std::lock_guard lock(cache.mutex);
    // Nested loads and other threads may have used the cache while this thread decoded without the
    // lock, so the folder is compared again.
    CheckRootLocked(cache);
    cache.assets[key] = asset;
    return asset;
}

// Puts a ready object in the cache under the file that the path resolves to, replacing an earlier
// entry, so that later loads give this object. Without such a file nothing is stored.
void Resources::Remember(std::string_view path, ResourceType type, std::shared_ptr<Object> asset) {
    Found found = Find(path, type);
    if (found.file.empty()) return;
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    CheckRootLocked(cache);
    cache.assets[found.file.string()] = std::move(asset);
}

namespace {

// Completes in its constructor, because the unload has already finished when the caller receives
// it.
class DoneOperation : public AsyncOperation {
public:
    DoneOperation() { Complete(); }
};

}  // namespace

std::shared_ptr<AsyncOperation> Resources::UnloadUnusedAssets() {
    // What the scripts dropped is let go first (engine/Ownership.h).
    CollectReferences();
    Cache& cache = TheCache();
    // Dropping a template can release others it referenced: repeat until nothing changes.
    for (bool dropped = true; dropped;) {
        dropped = false;
        std::vector<std::shared_ptr<Object>> released;
        {
            std::lock_guard lock(cache.mutex);
            for (auto it = cache.assets.begin(); it != cache.assets.end();) {
                // A count of one means that only the cache still holds the asset. If template T
                // holds texture X, the first pass frees T, the second finds X at one and frees it,
                // and the third finds nothing and ends the loop.
                if (it->second.use_count() == 1) {
                    released.push_back(std::move(it->second));
                    it = cache.assets.erase(it);
                    dropped = true;
                } else {
                    ++it;
                }
            }
        }
        // Released outside the lock: a template's components may run code when they go.
    }
    return std::make_shared<DoneOperation>();
}

void Resources::Reset() {
    Cache& cache = TheCache();
    // Declared before the lock on purpose: locals go in reverse order, so the mutex is unlocked
    // before the assets are freed and their destructors may use the cache.
    std::map<std::string, std::shared_ptr<Object>, std::less<>> released;
    std::lock_guard lock(cache.mutex);
    released.swap(cache.assets);
    cache.root.clear();
}

}  // namespace engine
