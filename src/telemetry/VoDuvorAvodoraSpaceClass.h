#pragma once
// What the file service asks of the app's Java layer to measure free space: the app's space
// class "com.zt.localstorage.VoDuvorAvodoraSpace" (two static methods) and the platform's
// android.os.Environment.getDataDirectory().
//
// Until the Java layer stand-in lands (built whole by the Java layer work), the service reaches
// these through the small interface below. The default layer answers from this machine's file
// system: on the Android platform it finds the space class, which answers the engine's
// persistent folder for resolveDefaultPath() and statvfs() of the nearest existing folder for
// querySpaceBytes(path) (free bytes for an unprivileged process, total bytes); on every other
// platform the class is missing, as the app's Java class is. Tests install a layer of their own.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zt {

// A failure raised by the Java side (a missing class, a throwing method).
class JavaException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// com.zt.localstorage.VoDuvorAvodoraSpace. May throw (a Java exception).
class VoDuvorAvodoraSpaceClass {
public:
    virtual ~VoDuvorAvodoraSpaceClass() = default;
    // The app's internal files folder.
    virtual std::string resolveDefaultPath() = 0;
    // {free bytes, total bytes} of the volume holding path; anything else is not a valid answer.
    virtual std::vector<std::int64_t> querySpaceBytes(const std::string& path) = 0;
};

class StorageJavaLayer {
public:
    virtual ~StorageJavaLayer() = default;
    // Attaches the calling thread to the Java virtual machine (the default does nothing).
    virtual void AttachCurrentThread() {}
    // The space class; throws (ClassNotFoundException) when the app has none.
    virtual std::shared_ptr<VoDuvorAvodoraSpaceClass> FindSpaceClass() = 0;
    // android.os.Environment.getDataDirectory().getAbsolutePath(); throws where there is none.
    virtual std::string GetDataDirectory() = 0;
};

// The space answer of statvfs for the nearest existing folder of path: {free, total}; {} when
// no folder on the way exists or statvfs fails.
std::vector<std::int64_t> StatvfsSpaceBytes(const std::string& path);

// The layer of this machine (see above), for the given platform and persistent folder.
std::shared_ptr<StorageJavaLayer> MakeLocalStorageJavaLayer(bool androidPlatform, std::string persistentPath);

}  // namespace Zt
