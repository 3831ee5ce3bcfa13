/*
 * Fills the channel record from its data object through ReadField and formats it as one line of
 * text.
 */
#include "core/ChannelData.h"

#include <fmt/format.h>

namespace Halcyra {

std::string ChannelData::ToString() const {
    return fmt::format("ChannelID:{} - Version:{} - Branch:{} - Svn:{} - ModuleCtl:{} - AppName:{}", ChannelID, Version,
                       Branch, Svn, ModuleCtl, AppName);
}

void ChannelData::Deserialize(const nlohmann::json&) {
    ReadField("ChannelID", ChannelID);
    ReadField("Version", Version);
    ReadField("Branch", Branch);
    // Goes through a plain int seeded with the current value, so an absent field writes back what
    // was there.
    int svn = Svn;
    ReadField("Svn", svn);
    Svn = svn;
    int moduleCtl = ModuleCtl;
    ReadField("ModuleCtl", moduleCtl);
    ModuleCtl = moduleCtl;
    ReadField("AppName", AppName);
}

}  // namespace Halcyra
