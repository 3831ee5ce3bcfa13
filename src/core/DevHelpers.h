#pragma once
// Small helpers kept for the project's tools; nothing in the running app calls them.
//   StopwatchTime     named stopwatches that log their elapsed time
//   PsdDataRecorder   a record of imported layout nodes (hash id <-> scene object)
//   PrefabHelper      a node's path inside a template
//   PrefabFixDecimal  a marker component
//   EditorUtils       empty
//   EditorConst       the build tools' file names that are fixed here (the language version
//                     and archive names and the iOS settings file) and the project folder the
//                     tools form their other paths from

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/Component.h"
#include "engine/GameObject.h"

class StopwatchTime {
public:
    // A stopwatch: elapsed time while running accumulates across stops.
    class Stopwatch {
    public:
        void Start();
        void Stop();
        void Restart() { Stop(), Start(); }
        bool IsRunning() const { return running_; }
        std::int64_t ElapsedMilliseconds() const;

    private:
        bool running_ = false;
        std::chrono::steady_clock::duration elapsed_{};
        std::chrono::steady_clock::time_point startedAt_{};
    };

    // The single instance, made on first use.
    static StopwatchTime& Instance();

    // The stopwatch named t, created and started when missing; restart stops and starts it.
    Stopwatch& Watch(const std::string& t, bool restart = false);
    // Logs "Stopwatch {t} cost time: {ms}ms log: {log}" as a warning (creating the watch).
    void Recored(const std::string& t, const std::string& log);
    // Stops it and logs the same line; an unknown name logs "No found stopwatch type: " + name.
    void Stop(const std::string& type, const std::string& log);
    // The map is cleared (when the component would be destroyed).
    void Clear() { allStopwatches_.clear(); }
    std::size_t Count() const { return allStopwatches_.size(); }

private:
    void Report(const std::string& t, const Stopwatch& watch, const std::string& log) const;
    std::map<std::string, Stopwatch> allStopwatches_;
};

class PsdDataRecorder : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "PsdDataRecorder";
    std::string TypeName() const override { return std::string(kTypeName); }

    struct PsdHashIDNode {
        engine::GameObject* transform = nullptr;
        std::int32_t hashID = 0;
    };

    void RecordHashId(std::int32_t hashID, engine::GameObject* trans);
    void ClearIndex(int index);
    // The id, or -1. The maps are built from the list on the first lookup of each kind and
    // kept, so entries recorded after it are not found.
    std::int32_t GetHashID(engine::GameObject* trans);
    engine::GameObject* GetNode(std::int32_t hashId);
    const std::vector<PsdHashIDNode>& psdHashIDNodeList() const { return list_; }

private:
    std::vector<PsdHashIDNode> list_;
    std::optional<std::unordered_map<std::int32_t, engine::GameObject*>> idToNode_;
    std::optional<std::unordered_map<const engine::GameObject*, std::int32_t>> nodeToId_;
};

class PrefabHelper {
public:
    PrefabHelper() = delete;
    // The names from root's child down to node joined by "/"; nullopt when node is not below root.
    static std::optional<std::string> GetPrefabNodePath(const engine::GameObject* root, const engine::GameObject* node);
};

class PrefabFixDecimal : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "PrefabFixDecimal";
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    bool IsFix = false;
};

class EditorUtils {};

class EditorConst {
public:
    EditorConst() = delete;
    // The project folder the paths are formed from (the working folder until set).
    static std::string ProjectPath();
    static void SetProjectPath(std::string path);

    static std::string CSLanguageVersionName() { return "CSLanguageVersion.txt"; }
    static std::string CSLanguageZipName() { return "CSLanguage.zip"; }
    static std::string IOSSettingConfigName() { return "SettingConfig.json"; }
};
