#pragma once
// The interface through which the root object drives the outside-service bridges: OnInit once
// at start-up, OnApplicationPause on every pause and resume, OnDestroy when the root object is
// destroyed.

namespace Halcyra::SDK {

class ISDKBehaviour {
public:
    virtual ~ISDKBehaviour() = default;
    virtual void OnInit() = 0;
    virtual void OnDestroy() = 0;
    virtual void OnApplicationPause(bool isPause) = 0;
};

}  // namespace Halcyra::SDK
