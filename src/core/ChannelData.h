#pragma once
// The build's channel record, the built-in data object "Data/ChannelData" (data type
// "Halcyra.ChannelData"). Read once through AppData::ChannelData().

#include <cstdint>
#include <string>

#include "engine/Assets.h"

namespace Halcyra {

class ChannelData : public engine::DataObject {
public:
    std::string ChannelID;   // the channel id, a decimal number as text ("2001", "2011" ...)
    std::string Version;     // the app version, dotted decimal parts
    std::string Branch;      // the content branch; may be empty
    std::int32_t Svn = 0;    // the resource version number shipped with the package
    std::int32_t ModuleCtl = 0;  // the module switch: 0 is the edition "Pro", any other "Standard"
    std::string AppName;     // the app's name

    static constexpr const char* kTypeName = "Halcyra.ChannelData";
    std::string TypeName() const override { return kTypeName; }

    // "ChannelID:{0} - Version:{1} - Branch:{2} - Svn:{3} - ModuleCtl:{4} - AppName:{5}"
    std::string ToString() const;

    // Absent fields keep their defaults; a field of another type throws engine::ResourceError.
    void Deserialize(const nlohmann::json& fields) override;
};

}  // namespace Halcyra
