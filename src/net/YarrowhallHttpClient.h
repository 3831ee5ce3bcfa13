#pragma once
// The HTTP client of the app: results of requests made with a result id are queued and handed
// out on the main thread once per frame through its text and byte delegates; it also carries
// the delegate through which the network-detection view reports its result. Main thread only.
//
// Completed by the HTTP client work: only the members used so far.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "net/Delegate.h"

namespace Corlanix::Net {

// One result: a text or a byte buffer.
using HttpData = std::variant<std::string, std::vector<std::uint8_t>>;

using HttpErrorDelegate = Corlanix::Delegate<const std::string& /*url*/, const std::string& /*error*/>;
using HttpEventHandler = Corlanix::Delegate<const std::string& /*id*/, const HttpData& /*data*/>;
using NetDetectionHandler = Corlanix::Delegate<const std::string& /*json*/>;

class YarrowhallHttpClient {
public:
    // The single client, made on first use.
    static std::shared_ptr<YarrowhallHttpClient> getInstance() {
        static std::shared_ptr<YarrowhallHttpClient> instance = std::make_shared<YarrowhallHttpClient>();
        return instance;
    }

    HttpErrorDelegate HttpErrorHandler;
    HttpEventHandler ReceiveHttpHandler;
    HttpEventHandler ReceiveHttpBytesHandler;
    NetDetectionHandler ReceiveNetDetectionHandler;
};

}  // namespace Corlanix::Net
