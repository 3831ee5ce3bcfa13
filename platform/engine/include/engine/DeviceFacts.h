#pragma once
// The one device every stand-in answers for. The engine (Application, SystemInfo), the Java
// layer (com.quorvenix.util.Util, NativeToolKitCtr, the telemetry classes) and the outside
// services all read these facts from here, so a phone's language, country or free space is the
// same whichever road a caller takes.
//
// The facts are made from this machine and the process locale, as the engine reads them:
//   language, country  the first set of LC_ALL, LC_MESSAGES, LANG ("pt_BR.UTF-8" -> "pt", "BR";
//                      "C" and "POSIX" name none: ""). Language is an ISO 639-1 code in lower
//                      case, country an ISO 3166 code in upper case.
//   timeZone           TZ (without a leading ':'), else /etc/timezone, else the zone that
//                      /etc/localtime links to, else "UTC".
//   model, memoryMb    /sys/devices/virtual/dmi/id/product_name ("PC" without it), physical memory.
//   brand,             /sys/devices/virtual/dmi/id/board_vendor and sys_vendor ("" without them).
//   manufacturer
//   deviceId           a stable id hashed from the machine id (/etc/machine-id), never the
//                      machine id itself; androidId is its first 16 hex digits and advertisingId
//                      a UUID made from it.
//   network            reachable over the local network.
// They are made on first use and again by Reload (Engine::Start and Engine::Shutdown call it),
// so a test that changes the locale and reloads sees the change everywhere. Update changes a
// fact for everyone until the next reload.
//
// Free space is read here too (one reader for every class that reports it): the volume of the
// nearest existing folder of a path, by statvfs. A test may fix the free bytes.
//
// Thread safety: every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/Application.h"

namespace engine {

struct DeviceFacts {
    std::string language;
    std::string country;
    std::string timeZone;
    std::string model;
    std::string brand;
    std::string manufacturer;
    int memoryMb = 0;
    std::string deviceId;
    std::string androidId;
    std::string advertisingId;
    NetworkReachability network = NetworkReachability::ViaLocalAreaNetwork;
    // Free bytes every reader answers when set (a test's full disk); unset: measured.
    std::optional<std::int64_t> fixedFreeBytes;
};

struct VolumeSpace {
    std::int64_t freeBytes = 0;   // free for an unprivileged process
    std::int64_t totalBytes = 0;
};

class Device {
public:
    Device() = delete;
    static DeviceFacts Facts();
    static void Update(const std::function<void(DeviceFacts&)>& change);
    // Makes the facts again from the machine and the process locale.
    static void Reload();
    // What the machine and the locale give, without installing it.
    static DeviceFacts FromMachine();

    // The volume holding the nearest existing folder of `path` ("" is "/"); nullopt when no
    // folder on the way exists or statvfs fails. fixedFreeBytes, when set, is the free part.
    static std::optional<VolumeSpace> Space(const std::string& path);
};

// "pt_BR.UTF-8" -> {"pt", "BR"}; "C", "POSIX" and "" -> {"", ""}.
struct LocaleParts {
    std::string language;
    std::string country;
};
LocaleParts ParseLocale(const std::string& locale);

}  // namespace engine
