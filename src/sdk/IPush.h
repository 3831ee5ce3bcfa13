#pragma once
// A front for the app's own Android push service. Every IPush component created starts the
// service; the statics set the device's alias and tags and delete a tag. The work is done by a
// plug-in chosen once per process: on Android the app's Java class
// com.lumbrook.nativetoolkit.Main (each call opens the class, calls and releases it; a Java
// failure reaches the caller after the release); elsewhere nothing happens. Main thread only.

#include <memory>
#include <string>

#include "engine/Component.h"

namespace Corlanix::IPush {

class IPushPluginBase {
public:
    virtual ~IPushPluginBase() = default;
    virtual void StartService() {}
    virtual void SetAlias(const std::string& /*alias*/) {}
    virtual void SetTags(const std::string& /*tags*/) {}
    virtual void DeleteTag(const std::string& /*tag*/) {}
};

class IPushPluginAndroid : public IPushPluginBase {
public:
    static constexpr const char* kClassName = "com.lumbrook.nativetoolkit.Main";
    void StartService() override;
    void SetAlias(const std::string& alias) override;
    void SetTags(const std::string& tags) override;
    void DeleteTag(const std::string& tag) override;
};

class IPush : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Corlanix.IPush.IPush"; }
    void Awake() override;

    static void SetAlias(const std::string& alias);
    static void SetTags(const std::string& tags);
    static void DeleteTag(const std::string& tag);

    // The plug-in of the process (made on first use).
    static IPushPluginBase& mPlugin();
};

}  // namespace Corlanix::IPush
