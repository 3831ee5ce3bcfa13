#pragma once
// The device services of the engine that have no screen: the location service and the handheld
// vibrator. Nothing is read from hardware: the platform side (tests, the player) sets whether the
// user allows location and what the last reading is; the app's calls are kept and read back.
//
// The location service starts in the frame after Start (status Initializing until then, Running
// from the next frame's start on), as a real one answers later; Stop stops it at once. Without
// the user's permission Start leaves it Stopped. Main thread only; reset at engine shutdown.

#include <cstdint>

namespace engine {

enum class LocationServiceStatus { Stopped, Initializing, Running, Failed };

struct LocationInfo {
    float latitude = 0.0f;
    float longitude = 0.0f;
    float altitude = 0.0f;
    float horizontalAccuracy = 0.0f;
    double timestamp = 0.0;
};

class LocationService {
public:
    LocationService() = delete;
    static bool isEnabledByUser();
    static LocationServiceStatus status();
    // The last reading (zero until one is set).
    static LocationInfo lastData();
    static void Start(float desiredAccuracyInMeters, float updateDistanceInMeters);
    static void Stop();

    // ---- platform side ----
    static void SetEnabledByUser(bool enabled);
    static void SetReading(LocationInfo reading);
    // The accuracy and distance of the last Start, and how many Starts the app made.
    static float lastDesiredAccuracy();
    static float lastUpdateDistance();
    static int startCount();
    static void Reset();
    // Called by the engine at the start of a frame.
    static void Tick();
};

class Handheld {
public:
    Handheld() = delete;
    static void Vibrate();
    // Vibrations asked for since the start or the last Reset.
    static int vibrationCount();
    static void Reset();
};

}  // namespace engine
