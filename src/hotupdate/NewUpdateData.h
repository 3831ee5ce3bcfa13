#pragma once
// The version-information record: the app versions the content servers demand, where a new app
// comes from and the base addresses of the two bundle streams. The last record received is kept
// in AppData::NewUpdateData().

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A version-information answer that cannot be used: not JSON, not an object, a member of the
// wrong type, or a record without a readable MinVersion or Version.
class NewUpdateDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NewUpdateData {
public:
    std::string MinVersion;        // lowest app version that may run
    std::string Version;           // newest app version
    std::int32_t MinSvnVersion = 0;  // lowest content revision (carried)
    std::int32_t SvnVersion = 0;     // content revision a finished resource update records
    std::string DownLoadURL;       // store or web page, or an Android package ending in ".apk"
    std::string ServerURL;         // carried for the scripts
    std::string BDicPath;          // carried for the scripts
    std::string VDic;              // base address of the main bundle stream
    std::string SlotsPath;         // base address of the slots bundle stream

    std::string GetVersionsPath() const { return VDic; }
    std::string GetSlotsBundlePath() const { return SlotsPath; }

    // "MinVersion: {0} \n Version:{1}\n ServerURL:{2}\n BDicPath:{3}\n MinSvnVersion:{4}\n
    // SvnVersion:{5}\n DownLoadURL:{6}"
    std::string ToString() const;

    // Reads the wire form: one JSON object whose member names are the field names, matched
    // without regard to letter case; absent members (and members that are null) keep their
    // defaults. The literal null gives nullptr. Anything else that is not a usable record throws
    // NewUpdateDataError: text that is not JSON, a value that is not an object, a member of the
    // wrong type or out of range, and a record whose MinVersion or Version is missing, empty or
    // has a dotted part that is not a decimal integer (such a record cannot be compared).
    static std::shared_ptr<NewUpdateData> Parse(std::string_view json);
};
