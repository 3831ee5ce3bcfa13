/*
 * Packs files into zip archives with libzip and unpacks archives from a file, a memory buffer or a
 * folder of archives. The compressing calls all end in Compress, which filters and names the
 * entries, has WriteArchive store them and turns exceptions into log lines. The extracting calls
 * go through Decompress, which checks the free space, opens the source and maps exceptions to a
 * result code, while Extract does the work. Ownership of libzip handles changes hands on success,
 * so the order of the release and free calls matters.
 */
#include "core/ZipUtils.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/Debug.h"
#include "java/Java.h"
#include "java/NativeToolKitCtr.h"

namespace {

namespace fs = std::filesystem;

bool Skipped(const std::string& path) {
    return path.find(".meta") != std::string::npos || path.find(".DS_Store") != std::string::npos;
}

// With the prefix "in/a", the path "in/a/b/c.txt" first becomes "/b/c.txt" and then "b/c.txt". A
// path that does not start with the prefix keeps its full text, apart from leading separators.
std::string EntryName(const std::string& path, const std::string& prefix) {
    std::string name = path;
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.erase(0, 1);
    return name;
}

// Discarding drops the archive without writing its changes, so an exception on the way to
// zip_close leaves no half-built archive behind.
struct ArchiveCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string ZipError(zip_t* z) { return z ? zip_strerror(z) : "zip error"; }

// Writes the files into a new archive at outFile; entries in the given order.
void WriteArchive(const std::string& outFile, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    Archive archive(zip_open(outFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) throw std::runtime_error(fmt::format("cannot create the archive (libzip error {})", error));
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (const auto& [path, name] : entries) {
        // This only describes the file; libzip reads the contents during zip_close, so the input
        // files must still exist then.
        zip_source_t* source = zip_source_file(archive.get(), path.c_str(), 0, -1);
        if (!source) throw std::runtime_error(ZipError(archive.get()));
        // With the overwrite flag, a second file with the same entry name replaces the first
        // instead of failing.
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            throw std::runtime_error(ZipError(archive.get()));
        }
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), now, 0);
    }
    if (zip_close(archive.get()) != 0) throw std::runtime_error(ZipError(archive.get()));
    // A successful zip_close has already freed the handle, so the smart pointer must let go of it
    // or it would be discarded a second time. When the close fails, the handle is still valid and
    // the deleter cleans it up.
    archive.release();
}

void Compress(const std::string& prefix, const std::vector<std::string>& files, const std::string& outFile) {
    try {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& file : files) {
            if (Skipped(file)) continue;
            entries.emplace_back(file, EntryName(file, prefix));
        }
        // If no file is left after the filter, libzip has no entries to store and writes no
        // archive file.
        WriteArchive(outFile, entries);
    } catch (const std::exception& e) {
        // The failure ends here and callers get no result, so a loop over several archives carries
        // on with the next one.
        engine::Debug::LogError(fmt::format("Exception during processing {}", outFile) + ": " + e.what());
    }
}

// Walks the subfolders too. An error in opening or stepping through the folder ends the walk with
// what was found so far, so a missing folder gives an empty list.
std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting gives the archive a repeatable entry order.
    std::sort(files.begin(), files.end());
    return files;
}

// The entry's path below the output folder; throws for a name that would leave it.
fs::path SafeTarget(const fs::path& root, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
        throw std::runtime_error("the entry \"" + name + "\" lies outside the output folder");
    }
    fs::path relative;
    // "a\.\b.txt" arrives here as "a/./b.txt" and ends up as a/b.txt below the root. The empty
    // part after a trailing "/" is dropped as well. A ".." is refused wherever it stands, even in
    // "a/../b", which would stay inside the folder.
    for (const auto& part : fs::path(name)) {
        if (part == "..") throw std::runtime_error("the entry \"" + name + "\" lies outside the output folder");
        if (part == "." || part.empty()) continue;
        relative /= part;
    }
    return root / relative;
}

// Takes over the source in every case: the archive owns it once opened, and it is freed here when
// the opening fails.
std::int32_t Extract(zip_source_t* source, const std::string& outputDirPath) {
    zip_error_t error;
    zip_error_init(&error);
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("not a zip archive: " + text);
    }
    zip_error_fini(&error);
    const fs::path root(outputDirPath);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Every name is checked before anything is written.
    std::vector<fs::path> targets;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) throw std::runtime_error(ZipError(archive.get()));
        targets.push_back(SafeTarget(root, name));
    }
    fs::create_directories(root);
    // Targets are matched to entries by index, so both loops must visit the same entries in the
    // same order. A failure from here on leaves the entries already written on disk.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        const std::string text = name;
        const fs::path& target = targets[static_cast<std::size_t>(i)];
        // The raw name is tested because the target path has lost its trailing separator, the only
        // sign of a folder entry.
        if (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
            fs::create_directories(target);
            continue;
        }
        // An archive may hold "a/b.txt" without an entry for "a/", so the parent folder is made
        // for each file.
        fs::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0),
                                                                 &zip_fclose);
        if (!entry) throw std::runtime_error(ZipError(archive.get()));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write \"" + target.string() + "\"");
        char piece[2048];
        for (;;) {
            // A read may return less than the buffer holds: an entry of 5000 bytes can come as
            // 2048, 2048 and 904, then 0 at its end.
            const zip_int64_t n = zip_fread(entry.get(), piece, sizeof piece);
            if (n < 0) throw std::runtime_error("cannot read the entry \"" + text + "\"");
            if (n == 0) break;
            out.write(piece, n);
        }
        if (!out) throw std::runtime_error("cannot write \"" + target.string() + "\"");
    }
    return 0;
}

// The device toolkit's free bytes on the app's storage.
std::int64_t FreeDiskSpace() {
    return java::AndroidJavaClass(java::NativeToolKitCtr::kClassName).CallStatic<std::int64_t>("GetFreeDiskSpace");
}

template <class MakeSource>
std::int32_t Decompress(const std::string& outputDirPath, MakeSource make) {
    try {
        // Checked before the source is opened; exactly kMinFreeBytes free is enough to go on.
        if (FreeDiskSpace() < ZipUtils::kMinFreeBytes) return 1;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = make(&error);
        if (!source) {
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw std::runtime_error(text);
        }
        zip_error_fini(&error);
        return Extract(source, outputDirPath);
    } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("ZipUtils: ") + e.what());
        return 2;
    }
}

}  // namespace

void ZipUtils::CompressFileGZip(const std::string& inDic, const std::string& outFile) {
    Compress(inDic, FilesOf(inDic), outFile);
}

void ZipUtils::CompressFileGZip(const std::string& prefix, const std::vector<std::string>& filenames,
                                const std::string& outFile) {
    Compress(prefix, filenames, outFile);
}

void ZipUtils::CompressSingleFileGZip(const std::string& prefix, const std::string& inFile, const std::string& outFile) {
    Compress(prefix, {inFile}, outFile);
}

void ZipUtils::CompressFileGZipToMultiFile(const std::string& inDic, const std::string& outDic) {
    std::error_code ec;
    fs::create_directories(outDic, ec);
    for (const auto& file : FilesOf(inDic)) {
        if (Skipped(file)) continue;
        const fs::path path(file);
        // Only the file name is kept, so "in/sub/a.txt" goes to "a.zip" directly in outDic.
        // Passing the file's own folder as the prefix makes the entry "a.txt".
        const fs::path out = fs::path(outDic) / path.filename().replace_extension(".zip");
        Compress(path.parent_path().string(), {file}, out.string());
    }
}

std::int32_t ZipUtils::DecompressFileGZip(const std::string& inputPath, const std::string& outputDirPath) {
    return Decompress(outputDirPath, [&](zip_error_t* error) { return zip_source_file_create(inputPath.c_str(), 0, -1, error); });
}

std::int32_t ZipUtils::DecompressFileGZipBytes(const std::vector<std::uint8_t>& buffer, const std::string& outputDirPath) {
    // The 0 tells libzip not to free the bytes, which stay the caller's; they are needed only
    // until this call returns, as the extraction finishes within it.
    return Decompress(outputDirPath,
                      [&](zip_error_t* error) { return zip_source_buffer_create(buffer.data(), buffer.size(), 0, error); });
}

std::int32_t ZipUtils::DecompressFileByDirGZip(const std::string& inputDir, const std::string& outputDirPath) {
    std::vector<std::string> archives;
    std::error_code ec;
    // Subfolders are not searched, and the extension must be lower-case ".zip".
    for (auto it = fs::directory_iterator(inputDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".zip") archives.push_back(it->path().string());
    }
    std::sort(archives.begin(), archives.end());
    for (const auto& archive : archives) {
        // The free space is checked again for each archive, so a 1 can come after some were
        // already extracted; their files stay.
        if (const std::int32_t result = DecompressFileGZip(archive, outputDirPath); result != 0) return result;
    }
    return 0;
}
