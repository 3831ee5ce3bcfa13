/*
 * Keeps the location service and the vibration count as plain in-memory state, without touching
 * hardware. Start moves the service to Initializing and a later Tick moves it on to Running, while
 * readings come from SetReading. Nothing here locks, so concurrent callers need their own
 * synchronization.
 */
#include "engine/Device.h"

namespace engine {
namespace {

struct LocationState {
    bool enabledByUser = true;
    LocationServiceStatus status = LocationServiceStatus::Stopped;
    LocationInfo reading;
    float accuracy = 0.0f;
    float distance = 0.0f;
    int starts = 0;
};

LocationState& LocationData() {
    static LocationState s;
    return s;
}

int g_vibrations = 0;

}  // namespace

bool LocationService::isEnabledByUser() { return LocationData().enabledByUser; }
LocationServiceStatus LocationService::status() { return LocationData().status; }
LocationInfo LocationService::lastData() { return LocationData().reading; }

void LocationService::Start(float desiredAccuracyInMeters, float updateDistanceInMeters) {
    LocationState& s = LocationData();
    // The count and the requested values are recorded before the permission check, so they also
    // reflect a Start that the user setting refuses.
    ++s.starts;
    s.accuracy = desiredAccuracyInMeters;
    s.distance = updateDistanceInMeters;
    if (!s.enabledByUser) return;
    // A running service stays Running when started again and only takes the new values.
    if (s.status != LocationServiceStatus::Running) s.status = LocationServiceStatus::Initializing;
}

void LocationService::Stop() { LocationData().status = LocationServiceStatus::Stopped; }

void LocationService::SetEnabledByUser(bool enabled) {
    LocationData().enabledByUser = enabled;
    // Disabling stops the service at once. Enabling it again does not restart it; that takes
    // another Start.
    if (!enabled) LocationData().status = LocationServiceStatus::Stopped;
}

void LocationService::SetReading(LocationInfo reading) { LocationData().reading = reading; }
float LocationService::lastDesiredAccuracy() { return LocationData().accuracy; }
float LocationService::lastUpdateDistance() { return LocationData().distance; }
int LocationService::startCount() { return LocationData().starts; }
void LocationService::Reset() { LocationData() = LocationState{}; }

void LocationService::Tick() {
    if (LocationData().status == LocationServiceStatus::Initializing) LocationData().status = LocationServiceStatus::Running;
}

void Handheld::Vibrate() { ++g_vibrations; }
int Handheld::vibrationCount() { return g_vibrations; }
void Handheld::Reset() { g_vibrations = 0; }

}  // namespace engine
