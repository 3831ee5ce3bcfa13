/*
 * Development aids that share no state with one another: named stopwatches that log their times, a
 * two-way lookup between scene objects and hash ids, a path builder for nodes, and a settable
 * project folder. The stopwatches live in one process-wide instance, and both of its logging calls
 * go through the same report line. The recorder fills a plain list first and derives its lookup
 * maps from it on demand.
 */
#include "core/DevHelpers.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "engine/Debug.h"

// ---- StopwatchTime ----

void StopwatchTime::Stopwatch::Start() {
    // A second start is ignored; it would otherwise move startedAt_ and lose the time run so far.
    if (running_) return;
    running_ = true;
    startedAt_ = std::chrono::steady_clock::now();
}

void StopwatchTime::Stopwatch::Stop() {
    if (!running_) return;
    elapsed_ += std::chrono::steady_clock::now() - startedAt_;
    running_ = false;
}

std::int64_t StopwatchTime::Stopwatch::ElapsedMilliseconds() const {
    // The current run is added to a copy, so reading does not disturb the watch: 200 ms from
    // earlier runs plus 50 ms in this one reads 250.
    auto total = elapsed_;
    if (running_) total += std::chrono::steady_clock::now() - startedAt_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(total).count();
}

StopwatchTime& StopwatchTime::Instance() {
    static StopwatchTime instance;
    return instance;
}

StopwatchTime::Stopwatch& StopwatchTime::Watch(const std::string& t, bool restart) {
    // try_emplace leaves an existing watch untouched. Map nodes do not move on later insertions,
    // so the returned reference holds until Clear().
    auto [it, made] = allStopwatches_.try_emplace(t);
    if (made) {
        it->second.Start();
    } else if (restart) {
        it->second.Restart();
    }
    return it->second;
}

void StopwatchTime::Report(const std::string& t, const Stopwatch& watch, const std::string& log) const {
    engine::Debug::LogWarning(fmt::format("Stopwatch {0} cost time: {1}ms log: {2}", t, watch.ElapsedMilliseconds(), log));
}

// The watch keeps running after the report. A name used for the first time is started here and so
// logs about 0 ms.
void StopwatchTime::Recored(const std::string& t, const std::string& log) { Report(t, Watch(t), log); }

void StopwatchTime::Stop(const std::string& type, const std::string& log) {
    const auto found = allStopwatches_.find(type);
    if (found == allStopwatches_.end()) {
        engine::Debug::LogError("No found stopwatch type: " + type);
        return;
    }
    found->second.Stop();
    Report(type, found->second, log);
}

// ---- PsdDataRecorder ----

void PsdDataRecorder::RecordHashId(std::int32_t hashID, engine::GameObject* trans) { list_.push_back({trans, hashID}); }

void PsdDataRecorder::ClearIndex(int index) {
    // Entries behind the erased one move down by one index; an index out of range is ignored.
    if (index >= 0 && static_cast<std::size_t>(index) < list_.size()) list_.erase(list_.begin() + index);
}

std::int32_t PsdDataRecorder::GetHashID(engine::GameObject* trans) {
    if (!nodeToId_) {
        nodeToId_.emplace();
        // emplace keeps the first entry for a repeated key: an object recorded with 5 and then 9
        // is found as 5.
        for (const auto& node : list_) nodeToId_->emplace(node.transform, node.hashID);
    }
    const auto found = nodeToId_->find(trans);
    return found == nodeToId_->end() ? -1 : found->second;
}

engine::GameObject* PsdDataRecorder::GetNode(std::int32_t hashId) {
    if (!idToNode_) {
        idToNode_.emplace();
        // As above, the first object recorded under an id wins.
        for (const auto& node : list_) idToNode_->emplace(node.hashID, node.transform);
    }
    const auto found = idToNode_->find(hashId);
    return found == idToNode_->end() ? nullptr : found->second;
}

// ---- PrefabHelper ----

std::optional<std::string> PrefabHelper::GetPrefabNodePath(const engine::GameObject* root, const engine::GameObject* node) {
    if (root == nullptr || node == nullptr) return std::nullopt;
    std::string path;
    // Climbs from node towards the top, putting each name in front: for root A with child B and
    // grandchild C, C gives "C", then "B/C". The root's own name is left out, so node equal to
    // root gives an empty path, not nullopt.
    for (const engine::GameObject* o = node; o != nullptr; o = o->parent()) {
        if (o == root) return path;
        path = path.empty() ? o->name() : o->name() + "/" + path;
    }
    return std::nullopt;
}

// ---- EditorConst ----

namespace {
// Returning a reference lets the getter and setter share one string, which is built on first use
// and so does not depend on static initialization order.
std::string& Project() {
    static std::string path;
    return path;
}
}  // namespace

std::string EditorConst::ProjectPath() {
    // The working folder is read on each call while no path is set; setting an empty path returns
    // to this state.
    if (Project().empty()) return std::filesystem::current_path().string();
    return Project();
}
void EditorConst::SetProjectPath(std::string path) { Project() = std::move(path); }
