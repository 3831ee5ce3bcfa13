#pragma once
// The gallery plugin: saves a copy of an image file into the device's photo gallery under an
// album and a file name. Here the gallery is a folder (Gallery::folder(), by default
// "Gallery" under the temporary-cache folder): the file is copied to <folder>/<album>/<name>,
// replacing one of that name. An album or file name that is empty, holds a path separator or is
// "." or "..", a missing source file and a failed copy are refused: nothing is written and the
// callback (when given) gets the reason; success gives it an empty text. Main thread only.

#include <functional>
#include <string>

namespace engine {

class Gallery {
public:
    Gallery() = delete;
    using Callback = std::function<void(const std::string& error)>;
    static void SaveImageToGallery(const std::string& existingMediaPath, const std::string& album, const std::string& fileName,
                                   Callback callback = nullptr);
    static std::string folder();
    // "" puts the default back.
    static void SetFolder(std::string folder);
};

}  // namespace engine
