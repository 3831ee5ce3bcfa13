// VoiceHttpDownloader and VoiceHttpUploader for the scripts: byte arrays are Lua strings, "none"
// is nil.

#include "lua/Class.h"
#include "voice/VoiceMessageBindings.h"
#include "voice/VoiceHttpTransfer.h"

namespace Brindlecove::VoIP {

// WriteCache, DecodeBase64Content and UploadFile take a pointer that may be null, so they are
// bound through lambdas that turn a nil argument into nullptr; the other functions are bound
// directly.
void BindVoiceHttpTransfer(lua::State& state) {
    using D = VoiceHttpDownloader;
    lua::Class<D>(state, "Brindlecove.VoIP.VoiceHttpDownloader")
        .Static<&D::GetCachePath>("GetCachePath")
        .Static<&D::ReadCache>("ReadCache")
        .Static("WriteCache", [](const std::string& url, std::optional<lua::Bytes> data) {
            // The pointer refers to the lambda's own parameter, so it is valid only during this
            // call; the callee must not keep it. An empty Lua string arrives as an empty array,
            // not as nullptr.
            D::WriteCache(url, data ? &*data : nullptr);
        })
        .Static("DecodeBase64Content", [](std::optional<lua::Bytes> data) {
            return D::DecodeBase64Content(data ? &*data : nullptr);
        })
        .Static<&D::GetBytes>("GetBytes")
        .StaticProperty("CacheFolderName", [] { return std::string(D::CacheFolderName); });
    lua::Class<VoiceHttpUploader>(state, "Brindlecove.VoIP.VoiceHttpUploader")
        .Static("UploadFile", [](const std::string& requestId, const std::string& url, std::optional<lua::Bytes> fileData) {
            VoiceHttpUploader::UploadFile(requestId, url, fileData ? &*fileData : nullptr);
        });
}

}  // namespace Brindlecove::VoIP
