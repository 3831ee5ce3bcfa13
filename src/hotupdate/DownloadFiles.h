#pragma once
// Small helpers shared by the download managers, the video cache and the web-file downloads:
// how an address is cut into pieces, and how a fetched body is written into a cache.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace download_files {

// The text after the first "//" up to a second "//" (the whole text when it has no "//").
std::string_view AfterScheme(std::string_view url);
// That text split at "/".
std::vector<std::string_view> Pieces(std::string_view url);
// The last of the pieces; "" for an empty address.
std::string LastPiece(std::string_view url);

// Creates the folder of `path` when missing and writes `bytes` to a file beside it that is then
// renamed over `path`, so a reader sees the old file or the whole new one. False with the
// error's message on failure.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// A text of the built-in settings "Data/AppSettings" (never changed by the scripts); "" with
// an error logged when it is missing.
std::string AppSetting(const char* name);

}  // namespace download_files
