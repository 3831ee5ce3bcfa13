#pragma once
// The red-dot notification tree.
// Completed by the UI views work: only the members used so far.

class RedPointManager {
public:
    // Releases the tree (from the root object's destruction).
    static void Release();
};
