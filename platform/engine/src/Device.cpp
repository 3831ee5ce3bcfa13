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

LocationState& L() {
    static LocationState s;
    return s;
}

int g_vibrations = 0;

}  // namespace

bool LocationService::isEnabledByUser() { return L().enabledByUser; }
LocationServiceStatus LocationService::status() { return L().status; }
LocationInfo LocationService::lastData() { return L().reading; }

void LocationService::Start(float desiredAccuracyInMeters, float updateDistanceInMeters) {
    LocationState& s = L();
    ++s.starts;
    s.accuracy = desiredAccuracyInMeters;
    s.distance = updateDistanceInMeters;
    if (!s.enabledByUser) return;
    if (s.status != LocationServiceStatus::Running) s.status = LocationServiceStatus::Initializing;
}

void LocationService::Stop() { L().status = LocationServiceStatus::Stopped; }

void LocationService::SetEnabledByUser(bool enabled) {
    L().enabledByUser = enabled;
    if (!enabled) L().status = LocationServiceStatus::Stopped;
}

void LocationService::SetReading(LocationInfo reading) { L().reading = reading; }
float LocationService::lastDesiredAccuracy() { return L().accuracy; }
float LocationService::lastUpdateDistance() { return L().distance; }
int LocationService::startCount() { return L().starts; }
void LocationService::Reset() { L() = LocationState{}; }

void LocationService::Tick() {
    if (L().status == LocationServiceStatus::Initializing) L().status = LocationServiceStatus::Running;
}

void Handheld::Vibrate() { ++g_vibrations; }
int Handheld::vibrationCount() { return g_vibrations; }
void Handheld::Reset() { g_vibrations = 0; }

}  // namespace engine
