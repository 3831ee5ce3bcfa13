#pragma once
// The developer local-hot-update switch and its development-server settings.
// Completed by the hot-update work: only the members used so far.

class LocalHotfix {
public:
    // The developer local-hot-update switch, a build-time setting (off).
    static inline bool isLocalHotfix = false;
};
