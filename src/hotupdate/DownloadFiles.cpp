/*
 * Cuts addresses into pieces by plain text search, writes fetched bytes to cache files and reads
 * text settings. LastPiece builds on Pieces, which builds on AfterScheme. The file and settings
 * helpers turn exceptions into return values, so callers must check for false or an empty text.
 */
#include "hotupdate/DownloadFiles.h"

#include <exception>

#include <fmt/format.h>

#include "core/Logger.h"
#include "core/RadavConst.h"
#include "engine/Assets.h"
#include "engine/Resources.h"
#include "hotupdate/morvane/Files.h"

namespace download_files {

std::string_view AfterScheme(std::string_view url) {
    const std::size_t first = url.find("//");
    if (first == std::string_view::npos) return url;
    std::string_view rest = url.substr(first + 2);
    const std::size_t second = rest.find("//");
    if (second != std::string_view::npos) rest = rest.substr(0, second);
    return rest;
}

std::vector<std::string_view> Pieces(std::string_view url) {
    std::vector<std::string_view> pieces;
    std::string_view rest = AfterScheme(url);
    for (;;) {
        const std::size_t slash = rest.find('/');
        pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return pieces;
}

std::string LastPiece(std::string_view url) {
    if (url.empty()) return {};
    return std::string(Pieces(url).back());
}

bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    try {
        // Caches: whatever a crash spoils is fetched again, so the write is not synced.
        morvane::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string AppSetting(const char* name) {
    try {
        auto settings = engine::Resources::Load<engine::DataObject>(RadavConst::kSettingsPath);
        if (settings) {
            auto it = settings->fields().find(name);
            // A value that is not a text falls through and is logged as missing.
            if (it != settings->fields().end() && it->is_string()) return it->get<std::string>();
        }
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("cannot read \"{}\": {}", RadavConst::kSettingsPath, e.what()));
        return {};
    }
    Logger::Error(fmt::format("the setting \"{}\" is missing from \"{}\"", name, RadavConst::kSettingsPath));
    return {};
}

}  // namespace download_files
