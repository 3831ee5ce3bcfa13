/*
 * Copies an image file into an album folder below the gallery folder and reports the outcome
 * through a callback, where an empty text means success.
 */
#include "engine/Gallery.h"

#include <filesystem>

#include "engine/Application.h"

namespace engine {
namespace {

std::string g_folder;

// Without separators or dot names, each name adds exactly one level below the gallery folder:
// "a/b" and ".." fail, "a..b" passes.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

}  // namespace

// The default is worked out on each call, and setting an empty folder returns to it.
std::string Gallery::folder() { return g_folder.empty() ? Application::temporaryCachePath() + "/Gallery" : g_folder; }

void Gallery::SetFolder(std::string folder) { g_folder = std::move(folder); }

void Gallery::SaveImageToGallery(const std::string& existingMediaPath, const std::string& album, const std::string& fileName,
                                 Callback callback) {
    std::string error;
    std::error_code ec;
    if (!PlainName(album) || !PlainName(fileName)) {
        error = "not a plain album or file name: \"" + album + "\", \"" + fileName + "\"";
    } else if (!std::filesystem::is_regular_file(existingMediaPath, ec)) {
        error = "no file at " + existingMediaPath;
    } else {
        const std::filesystem::path dir = std::filesystem::path(folder()) / album;
        // An existing album folder is no error. Passing ec makes failures a message for the
        // callback instead of an exception.
        std::filesystem::create_directories(dir, ec);
        if (!ec) std::filesystem::copy_file(existingMediaPath, dir / fileName, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) error = ec.message();
    }
    // Runs before this function returns, on success and failure alike.
    if (callback) callback(error);
}

}  // namespace engine
