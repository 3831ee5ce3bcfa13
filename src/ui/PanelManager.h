#pragma once
// The UI panels that the system creates from templates, keyed by template path.
// Completed by the UI views work: only the members used so far.

#include <string>

class PanelManager {
public:
    static PanelManager& getInstance();

    // Creates (once) and shows the panel of the template at path.
    void CreatePanel(const std::string& path, const std::string& name, bool isScene);

private:
    PanelManager() = default;
};
