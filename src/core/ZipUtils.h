#pragma once
// Zip archives for the project's tools (nothing in the running app calls these). Archives are
// written at compression level 9; paths containing ".meta" or ".DS_Store" are skipped; an
// entry's name is the file's path with the prefix removed (and no leading "/"), its time the
// current time. Failures of the compressors go to the engine's error log as
// "Exception during processing {path}".
//
// Extraction results: 0 written, 1 not started because the device has less than 100 MiB free,
// 2 failed (the error is logged). Entry names with "\" are read as "/"; an entry that would land
// outside the output folder (absolute, or climbing with "..") fails the archive with 2 before
// anything of it is written. Existing files are replaced.

#include <cstdint>
#include <string>
#include <vector>

class ZipUtils {
public:
    ZipUtils() = delete;

    static constexpr std::int64_t kMinFreeBytes = 104857600;

    static void CompressFileGZip(const std::string& inDic, const std::string& outFile);
    static void CompressFileGZip(const std::string& prefix, const std::vector<std::string>& filenames,
                                 const std::string& outFile);
    static void CompressSingleFileGZip(const std::string& prefix, const std::string& inFile, const std::string& outFile);
    // One archive per file of the folder: "<outDic>/<name with its extension as .zip>", holding
    // one entry named after the file.
    static void CompressFileGZipToMultiFile(const std::string& inDic, const std::string& outDic);

    static std::int32_t DecompressFileGZip(const std::string& inputPath, const std::string& outputDirPath);
    static std::int32_t DecompressFileGZipBytes(const std::vector<std::uint8_t>& buffer, const std::string& outputDirPath);
    // Every "*.zip" of the folder in name order until one gives a non-zero result, which is
    // returned; 0 when all succeed or there is none.
    static std::int32_t DecompressFileByDirGZip(const std::string& inputDir, const std::string& outputDirPath);
};
