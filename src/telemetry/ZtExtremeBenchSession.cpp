/*
 * Records a bench session as JSON lines in a temporary file and posts that file when the session
 * ends. StartSession opens the writer and the recorders; between BeginTag and EndTag the host
 * component feeds each frame through TickFrame into the tag window, whose sums become one line.
 * EndSessionAndUpload closes the writer, and a successful close starts the upload coroutine on the
 * host. All of this shares one unlocked state, in which a non-null writer is what marks a session
 * as active.
 */
#include "telemetry/ZtExtremeBenchSession.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "engine/WebRequest.h"
#include "telemetry/ZtFormText.h"

namespace Zt {

// ---- JSON texts ----

void BenchJson::AppendText(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 text above 127 are negative and would pass the
        // test for control characters below. As unsigned values they go out unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string BenchJson::Float(float value) {
    // Three decimals, then the shortest form: "16.500" becomes "16.5", "20.000" becomes "20", and
    // "-0.000" ends as "0". Trimming is limited to texts with a point, since it would otherwise
    // eat the zeros of a whole number.
    std::string text = FormText::Fixed(static_cast<double>(value), 3);
    if (text.find('.') == std::string::npos) return text;  // NaN, the infinities
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

namespace {

constexpr const char* kTag = "[ZtExtremeBench] ";
constexpr const char* kUploadPath = "/api/ztextreme/session/upload";
constexpr int kUploadTimeoutSeconds = 120;

// Builds one object without white space, members in call order.
class Line {
public:
    Line() { text_ = "{"; }
    Line& Text(std::string_view name, std::string_view value) {
        Name(name);
        BenchJson::AppendText(text_, value);
        return *this;
    }
    Line& Int(std::string_view name, std::int64_t value) {
        Name(name);
        text_ += std::to_string(value);
        return *this;
    }
    Line& Float(std::string_view name, float value) {
        Name(name);
        text_ += BenchJson::Float(value);
        return *this;
    }
    Line& Flag(std::string_view name, bool value) {
        Name(name);
        text_ += value ? "true" : "false";
        return *this;
    }
    std::string Done() {
        // Moves the text out, so a Line is finished after this call and takes no more members.
        text_ += '}';
        return std::move(text_);
    }

private:
    void Name(std::string_view name) {
        // The text starts as a lone brace, so a length above 1 means a member came before and a
        // comma is due.
        if (text_.size() > 1) text_ += ',';
        BenchJson::AppendText(text_, name);
        text_ += ':';
    }
    std::string text_;
};

// The host pointer does not own its component; OnDestroy clears it. The run's id and paths stay
// readable after a session has ended, so only the writer tells whether one is open.
struct SessionState {
    ZtExtremeBenchHost* host = nullptr;
    std::string runId;
    int appId = 0;
    std::string uid;
    std::string collectUrl;
    std::string sessionDir;
    std::string jsonlPath;
    std::unique_ptr<JsonlAppendWriter> writer;
    std::unique_ptr<ZtModuleRecorders> recorders;
    std::unique_ptr<TagWindow> tag;
};

SessionState& BenchSession() {
    static SessionState state;
    return state;
}

std::string SessionLine() {
    return Line()
        .Text("type", "session")
        .Int("ts", ZtExtremeBenchSession::NowMs())
        .Text("mode", "overview")
        .Text("kelvo", engine::Application::engineVersion())
        .Text("platform", engine::ToString(engine::Application::platform()))
        .Flag("development", engine::Application::isDevelopmentBuild())
        .Text("product", engine::Application::productName())
        .Text("version", engine::Application::version())
        .Text("profilerRunId", BenchSession().runId)
        .Done();
}

std::string SessionEndLine() {
    return Line().Text("type", "session_end").Int("ts", ZtExtremeBenchSession::NowMs()).Text("mode", "overview").Done();
}

// The 17 counters: key, category, marker.
struct SlotSpec {
    const char* key;
    engine::ProfilerCategory cat;
    const char* marker;
};
namespace M = engine::ProfilerMarkers;
using Cat = engine::ProfilerCategory;
// ReadFrame adds these rows by index, so their order is part of its arithmetic: 0 to 3 are script
// time, 5 and 6 waiting, 14 to 16 loading. A row added or moved needs the sums there changed with
// it.
constexpr SlotSpec kSlots[ZtModuleRecorders::kSlotCount] = {
    {"behaviourUpdateMs", Cat::Scripts, M::BehaviourUpdate},
    {"fixedUpdateMs", Cat::Scripts, M::FixedBehaviourUpdate},
    {"lateUpdateMs", Cat::Scripts, M::LateBehaviourUpdate},
    {"coroutineMs", Cat::Scripts, M::Coroutines},
    {"playerLoopMs", Cat::Internal, M::PlayerLoop},
    {"waitVsyncMs", Cat::Internal, M::WaitForTargetFPS},
    {"waitPresentMs", Cat::Internal, M::WaitForPresent},
    {"animatorMs", Cat::Animation, M::AnimatorUpdate},
    {"skinningMs", Cat::Animation, M::MeshSkinning},
    {"physicsMs", Cat::Physics, M::PhysicsProcessing},
    {"particleMs", Cat::Particles, M::ParticleUpdate},
    {"uiLayoutMs", Cat::Gui, M::UiLayout},
    {"uiBatchMs", Cat::Gui, M::UiBatch},
    {"cameraRenderMs", Cat::Render, M::CameraRender},
    {"loadingReadMs", Cat::Loading, M::LoadingReadObject},
    {"loadingAwakeMs", Cat::Loading, M::LoadingAwakeObject},
    {"instantiateMs", Cat::Loading, M::Instantiate},
};

}  // namespace

// ---- the writer ----

void JsonlAppendWriter::AppendLine(std::string line) {
    // Lines that arrive after Close, or with no path, are dropped without a report.
    if (closed_ || line.empty() || absolutePath_.empty()) return;
    lines_.push_back(std::move(line));
}

void JsonlAppendWriter::Flush(StorageCallback onComplete) {
    // Flush after Close reports a failure, while a second Close reports success: the first caller
    // wanted data written, the second only a closed writer.
    if (closed_ || absolutePath_.empty()) {
        if (onComplete) onComplete(StorageIoResult::Failed("writer disposed or path empty"));
        return;
    }
    Persist(std::move(onComplete));
}

void JsonlAppendWriter::Close(StorageCallback onComplete) {
    if (closed_ || absolutePath_.empty()) {
        if (onComplete) onComplete(StorageIoResult::Succeeded("already closed"));
        return;
    }
    // Marked closed before the write is handed over, so nothing the callback does can append to or
    // flush this writer again.
    closed_ = true;
    Persist(std::move(onComplete));
}

// Every flush hands over the whole session so far, because lines_ is never emptied. The cost of a
// flush therefore grows with the number of lines. Sizes are summed first to allocate once: lines
// of 10 and 20 characters reserve 32 bytes with their line ends.
void JsonlAppendWriter::Persist(StorageCallback onComplete) {
    std::size_t size = 0;
    for (const std::string& line : lines_) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    VoDuvorAvodora::WriteAbsolute(absolutePath_, std::move(text), std::move(onComplete));
}

// ---- the recorders ----

namespace {
// Nanoseconds as float milliseconds (a multiplication: 17 divisions were most of a frame's cost).
float NsToMs(std::int64_t ns) { return static_cast<float>(static_cast<double>(ns) * 1e-6); }
}  // namespace

void ZtModuleRecorders::Start() {
    slots_.clear();
    // Zero marks the cached source pointers as out of date, which makes the next ReadFrame resolve
    // them for the new recorders.
    sourcesGeneration_ = 0;
    slots_.reserve(kSlotCount);
    for (const SlotSpec& spec : kSlots) slots_.push_back(Slot{spec.key, spec.cat, spec.marker, {}});
    for (Slot& slot : slots_) {
        try {
            slot.Rec = engine::ProfilerRecorder::StartNew(slot.Cat, slot.Marker, 1);
        } catch (const std::exception&) {
            // The slot is kept with a default recorder instead of being removed, because a missing
            // slot would shift the index of each one after it.
            slot.Rec = {};
        }
    }
}

float ZtModuleRecorders::ReadMs(std::string_view key) const {
    for (const Slot& slot : slots_) {
        if (slot.Key == key && slot.Rec.Valid()) return NsToMs(slot.Rec.LastValue());
    }
    return 0.0f;
}

void ZtModuleRecorders::ResolveSources() {
    // Static, because sources_ keeps its address after this method returns. Slots without a source
    // point here, which lets ReadFrame load through each pointer without a null check.
    static constexpr std::int64_t kNone = 0;
    // The generation is noted before the pointers are fetched. ReadFrame compares it with the
    // current one and comes back here only when they differ.
    sourcesGeneration_ = engine::ProfilerRecorder::Generation();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const engine::ProfilerRecorder& rec = slots_[i].Rec;
        const std::int64_t* source = rec.LastValueSource();
        // A valid recorder whose marker the engine does not know reads 0 until the marker appears.
        if (source == nullptr && rec.Valid()) sourcesGeneration_ = 0;
        sources_[i] = source != nullptr ? source : &kNone;
    }
}

// One frame's figures: the frame timing, then the 17 slots by position. Inlined into the tag
// window's frame, so the figures stay in registers on their way into the window's sums.
[[gnu::always_inline]] inline void ZtModuleRecorders::ReadFrame(ModuleSample& m, FrameTimingSample& t) {
    // The frame timing first: nothing of the slots is then held across the engine calls.
    t = FrameTimingSample{};
    // A throw from the timing calls must not cost the frame its marker figures, which are read
    // after this block.
    try {
        engine::FrameTimingManager::CaptureFrameTimings();
        engine::FrameTiming first;
        if (engine::FrameTimingManager::GetLatestTimings(1, &first) > 0) {
            t.CpuMs = static_cast<float>(first.cpuFrameTime);
            t.MainMs = ZtEngineCompat::CpuMainThreadFrameTimeMs(first);
            t.RenderMs = ZtEngineCompat::CpuRenderThreadFrameTimeMs(first);
            t.GpuMs = static_cast<float>(first.gpuFrameTime);
            t.PresentMs = ZtEngineCompat::CpuMainThreadPresentWaitTimeMs(first);
        }
    } catch (const std::exception&) {
        // Frame timing is optional: what was not read stays 0.
    }
    // The keys are unique and the slots in table order, so slot i is the first slot of its key:
    // reading by position gives what ReadMs(key) gives, without 17 searches a frame, and each
    // slot is one load from where its marker keeps the value.
    std::array<float, kSlotCount> ms{};
    // Before Start and after Dispose there are no slots. The figures then stay 0 and the old
    // pointers in sources_ are not followed.
    if (slots_.size() == static_cast<std::size_t>(kSlotCount)) {
        if (sourcesGeneration_ != engine::ProfilerRecorder::Generation()) ResolveSources();
        for (std::size_t i = 0; i < ms.size(); ++i) ms[i] = NsToMs(*sources_[i]);
    }
    m.ScriptMs = ms[0] + ms[1] + ms[2] + ms[3];
    m.PlayerLoopMs = ms[4];
    m.WaitMs = ms[5] + ms[6];
    m.AnimMs = ms[7] + ms[8];
    m.PhysicsMs = ms[9];
    m.ParticleMs = ms[10];
    m.UiMs = ms[11] + ms[12];
    m.RenderMs = ms[13];
    m.LoadingMs = ms[14] + ms[15] + ms[16];
}

void ZtModuleRecorders::SampleFrame(ModuleSample& m, FrameTimingSample& t) { ReadFrame(m, t); }

// Clearing the slots also makes a second call harmless: it finds nothing left to release.
void ZtModuleRecorders::Dispose() {
    for (Slot& slot : slots_) {
        if (slot.Rec.Valid()) slot.Rec.Dispose();
    }
    slots_.clear();
    sourcesGeneration_ = 0;
}

// ---- the tag window ----

void TagWindow::Open(std::string name) {
    *this = TagWindow{};
    Active = true;
    Name = std::move(name);
    StartTs = ZtExtremeBenchSession::NowMs();
}

void TagWindow::OnFrame(float unscaledDeltaTime, ZtModuleRecorders* recorders) {
    if (!Active) return;
    ++Frames;
    const float ms = unscaledDeltaTime * 1000.0f;
    DurationMs += ms;
    if (ms > MaxFrameMs) MaxFrameMs = ms;
    // A long frame counts in both figures: 0.04 s is 40 ms and adds to Jank only, 0.1 s is 100 ms
    // and adds to Jank and BigJank.
    if (ms > 33.0f) ++Jank;
    if (ms > 83.0f) ++BigJank;
    // Without recorders the window still counts frames, duration and jank; only the module and
    // timing sums stay 0.
    if (recorders == nullptr) return;
    ModuleSample m;
    FrameTimingSample t;
    recorders->ReadFrame(m, t);
    ScriptMs += m.ScriptMs;
    RenderMs += m.RenderMs;
    PhysicsMs += m.PhysicsMs;
    WaitMs += m.WaitMs;
    PlayerLoopMs += m.PlayerLoopMs;
    AnimMs += m.AnimMs;
    UiMs += m.UiMs;
    LoadingMs += m.LoadingMs;
    ParticleMs += m.ParticleMs;
    FtCpuMs += t.CpuMs;
    FtMainMs += t.MainMs;
    FtRenderMs += t.RenderMs;
    FtGpuMs += t.GpuMs;
    FtPresentMs += t.PresentMs;
}

// What remains of the player loop after the named modules and the waiting, over the whole window:
// 16 ms of loop with 9 ms of modules and 4 ms of waiting leaves 3. The markers are measured
// separately and can add up to more than the loop, hence the floor at 0.
float TagWindow::NativeMs() const {
    const float native =
        PlayerLoopMs - (ScriptMs + RenderMs + PhysicsMs + AnimMs + UiMs + LoadingMs + ParticleMs) - WaitMs;
    return native > 0.0f ? native : 0.0f;
}

std::string TagWindow::ToTagEndJson() const {
    // Three frames in 60 ms give an average of 20 ms and 50 frames per second. Both guards answer
    // 0 for a window that ended before its first frame. The other times in the line are sums over
    // the window, not averages.
    const float avg = Frames >= 1 ? DurationMs / static_cast<float>(Frames) : 0.0f;
    const float fps = DurationMs > 0.001f ? static_cast<float>(Frames) * 1000.0f / DurationMs : 0.0f;
    return Line()
        .Text("type", "tag")
        .Text("name", Name)
        .Text("trigger", "end")
        .Int("ts", ZtExtremeBenchSession::NowMs())
        .Int("startTs", StartTs)
        .Int("frames", Frames)
        .Float("durationMs", DurationMs)
        .Float("avgFrameMs", avg)
        .Float("fps", fps)
        .Int("jank", Jank)
        .Int("bigJank", BigJank)
        .Float("maxFrameMs", MaxFrameMs)
        .Float("ftCpuMs", FtCpuMs)
        .Float("ftMainMs", FtMainMs)
        .Float("ftRenderMs", FtRenderMs)
        .Float("ftGpuMs", FtGpuMs)
        .Float("ftPresentMs", FtPresentMs)
        .Float("scriptMs", ScriptMs)
        .Float("renderMs", RenderMs)
        .Float("physicsMs", PhysicsMs)
        .Float("waitMs", WaitMs)
        .Float("playerLoopMs", PlayerLoopMs)
        .Float("nativeMs", NativeMs())
        .Float("animMs", AnimMs)
        .Float("uiMs", UiMs)
        .Float("loadingMs", LoadingMs)
        .Float("particleMs", ParticleMs)
        .Done();
}

// Copies the running sums without ending the window, so it can be asked for repeatedly while the
// tag goes on.
OverviewSnapshot TagWindow::ToOverviewSnapshot() const {
    OverviewSnapshot s;
    s.TagName = Name;
    s.ScriptMs = ScriptMs;
    s.RenderMs = RenderMs;
    s.PhysicsMs = PhysicsMs;
    s.AnimMs = AnimMs;
    s.UiMs = UiMs;
    s.LoadingMs = LoadingMs;
    s.ParticleMs = ParticleMs;
    s.WaitMs = WaitMs;
    s.NativeMs = NativeMs();
    s.FtMainMs = FtMainMs;
    s.FtRenderMs = FtRenderMs;
    s.FtGpuMs = FtGpuMs;
    s.FtPresentMs = FtPresentMs;
    return s;
}

void TagWindow::Close(ZtModuleRecorders*) { Active = false; }

// ---- engine compatibility ----

float ZtEngineCompat::CpuMainThreadFrameTimeMs(const engine::FrameTiming& timing) {
    // The main-thread figure is the whole CPU frame time, which makes ftMainMs equal to ftCpuMs in
    // a tag line.
    return static_cast<float>(timing.cpuFrameTime);
}
// Answers 0 for every frame, so the ftRenderMs sum of a tag stays 0; the present wait below
// behaves alike.
float ZtEngineCompat::CpuRenderThreadFrameTimeMs(const engine::FrameTiming&) { return 0.0f; }
float ZtEngineCompat::CpuMainThreadPresentWaitTimeMs(const engine::FrameTiming&) { return 0.0f; }
float ZtEngineCompat::GetScreenRefreshRateHz() { return static_cast<float>(engine::Screen::currentRefreshRate()); }
int ZtEngineCompat::GetGlobalTextureMipmapLimit() { return engine::QualitySettings::globalTextureMipmapLimit(); }

// ---- the host ----

void ZtExtremeBenchHost::Update() { ZtExtremeBenchSession::TickFrame(engine::Time::unscaledDeltaTime()); }

void ZtExtremeBenchHost::OnDestroy() {
    // Only the registered host clears the pointer. Another instance being destroyed must not cut
    // off the one in use.
    if (BenchSession().host == this) BenchSession().host = nullptr;
}

ZtExtremeBenchHost* ZtExtremeBenchSession::EnsureHost() {
    SessionState& s = BenchSession();
    if (s.host != nullptr) return s.host;
    auto object = engine::GameObject::Create("ZtExtremeBenchSession");
    // Frames are counted from this object's Update, so it has to outlive a scene change in the
    // middle of a session.
    engine::DontDestroyOnLoad(object.get());
    s.host = object->AddComponent<ZtExtremeBenchHost>().get();
    return s.host;
}

// ---- the session ----

std::int64_t ZtExtremeBenchSession::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(engine::Time::Now().time_since_epoch()).count();
}

std::string ZtExtremeBenchSession::NormalizeCollectUrl(const std::string& collectUrl) {
    std::string url = FormText::Trim(collectUrl);
    return url.empty() ? std::string(kDefaultCollectUrl) : url;
}

std::string ZtExtremeBenchSession::UploadUrlFor(const std::string& url) {
    static constexpr std::string_view kCollect = "/collect";
    // Finds the first "/collect" in any letter case and drops it with all that follows:
    // "/v1/Collect?x=1" becomes "/v1" plus the upload path.
    const auto it = std::search(url.begin(), url.end(), kCollect.begin(), kCollect.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (it != url.end()) return std::string(url.begin(), it) + kUploadPath;
    // Without "/collect" the path is appended to the whole address, after its trailing slashes are
    // removed to avoid a double one.
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kUploadPath;
}

void ZtExtremeBenchSession::StartSession(const std::string& runId, int appId, const std::string& uid,
                                         const std::string& collectUrl) {
    // Checked before anything is touched, so a refused call leaves an open session running.
    if (runId.empty()) throw std::invalid_argument("runId 不能为空");
    SessionState& s = BenchSession();
    // A session still open ends without upload: its file is written once more and stays.
    if (std::unique_ptr<JsonlAppendWriter> old = std::move(s.writer)) {
        // A failing close of the old session is only logged; it must not keep the new one from
        // starting.
        try {
            old->Close();
        } catch (const std::exception& e) {
            engine::Debug::LogWarning(std::string(kTag) + "stop session close: " + e.what());
        }
        if (s.recorders) s.recorders->Dispose();
        s.recorders.reset();
        s.tag.reset();
        s.runId.clear();
    }
    VoDuvorAvodora::WarmupPaths();
    // Set before the first line is built, because SessionLine reads the run id from the shared
    // state.
    s.runId = runId;
    s.appId = appId;
    s.uid = uid;
    s.collectUrl = NormalizeCollectUrl(collectUrl);
    // Each run id gets a folder of its own. The upload later deletes that folder whole, so nothing
    // else should be kept in it.
    s.jsonlPath = VoDuvorAvodora::Combine(StorageRoot::TemporaryCache, {"ztextreme", runId, "overview.jsonl"});
    s.sessionDir = std::filesystem::path(s.jsonlPath).parent_path().string();

    s.writer = std::make_unique<JsonlAppendWriter>(s.jsonlPath);
    s.writer->AppendLine(SessionLine());
    s.writer->Flush();

    s.recorders = std::make_unique<ZtModuleRecorders>();
    s.recorders->Start();
    EnsureHost();
    engine::Debug::Log(std::string(kTag) + "session start runId=" + runId + " dir=" + s.sessionDir);
}

bool ZtExtremeBenchSession::IsActive() { return BenchSession().writer != nullptr; }

void ZtExtremeBenchSession::BeginTag(const std::optional<std::string>& tagName) {
    SessionState& s = BenchSession();
    if (!s.writer) return;
    // Ends and writes a tag that is still open, so tags follow one another and never nest.
    EndTag();
    s.tag = std::make_unique<TagWindow>();
    s.tag->Open(tagName.value_or(""));
}

void ZtExtremeBenchSession::EndTag() {
    SessionState& s = BenchSession();
    if (!s.writer || !s.tag || !s.tag->Active) return;
    s.tag->Active = false;
    s.writer->AppendLine(s.tag->ToTagEndJson());
    // Flushed at each tag end, so tags already written to the file do not depend on the session
    // being ended properly.
    s.writer->Flush();
    s.tag.reset();
}

void ZtExtremeBenchSession::EndSessionAndUpload(UploadCallback callback) {
    SessionState& s = BenchSession();
    if (!s.writer) {
        if (callback) callback(false, "session 未启动");
        return;
    }
    // Must run while the writer is still in the shared state: EndTag returns at once without one,
    // and the open tag would be lost.
    EndTag();
    s.writer->AppendLine(SessionEndLine());
    // Taking the writer out makes IsActive false immediately, so a new session can start before
    // this close has finished.
    std::unique_ptr<JsonlAppendWriter> writer = std::move(s.writer);
    if (s.recorders) s.recorders->Dispose();
    s.recorders.reset();
    // The upload carries this session's identity, whatever session is open when the close lands.
    Identity identity{s.runId, s.appId, s.uid, s.collectUrl};
    std::string path = s.jsonlPath;
    std::string dir = s.sessionDir;
    // The close hands the whole text to the file service; the writer is not needed after it.
    writer->Close([path, dir, identity, callback](const StorageIoResult& result) mutable {
        // If the close fails nothing is uploaded, and the callback gets the storage message.
        if (!result.Success) {
            if (callback) callback(false, "关闭本地 session 失败: " + result.Message);
            return;
        }
        // Asked for again here because the host may have been destroyed between the close request
        // and its completion.
        ZtExtremeBenchHost* host = EnsureHost();
        host->StartCoroutine(CoUploadSession(std::move(path), std::move(dir), std::move(identity), std::move(callback)));
    });
}

bool ZtExtremeBenchSession::TryGetActiveOverviewSnapshot(OverviewSnapshot& snapshot) {
    const SessionState& s = BenchSession();
    if (s.writer && s.tag && s.tag->Active) {
        snapshot = s.tag->ToOverviewSnapshot();
        return true;
    }
    // Reset on failure too, so a caller that reuses its snapshot does not see the figures of an
    // earlier tag.
    snapshot = OverviewSnapshot{};
    return false;
}

void ZtExtremeBenchSession::TickFrame(float unscaledDeltaTime) {
    SessionState& s = BenchSession();
    // Frames outside a tag end here and cost no recorder reads.
    if (!s.tag || !s.tag->Active) return;
    s.tag->OnFrame(unscaledDeltaTime, s.recorders.get());
}

// The parameters are taken by value because the routine runs on after its caller has returned;
// references could dangle after the first wait.
engine::Routine ZtExtremeBenchSession::CoUploadSession(std::string jsonlPath, std::string sessionDir, Identity identity,
                                                       UploadCallback callback) {
    const auto answer = [&callback](bool ok, const std::string& message) {
        if (callback) callback(ok, message);
    };
    const std::string url = UploadUrlFor(NormalizeCollectUrl(identity.collectUrl));
    std::error_code ec;
    // With the error_code form a path that cannot be examined answers "not there" instead of
    // throwing.
    if (jsonlPath.empty() || !std::filesystem::is_regular_file(jsonlPath, ec)) {
        answer(false, "overview.jsonl 不存在");
        co_return;
    }
    std::string bytes;
    try {
        std::ifstream in(jsonlPath, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + jsonlPath);
        bytes.resize(static_cast<std::size_t>(std::filesystem::file_size(jsonlPath)));
        // The size is taken before reading, so a file that became shorter in between fails here
        // instead of being sent with a tail of zero bytes.
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            throw std::runtime_error("cannot read " + jsonlPath);
        }
    } catch (const std::exception& e) {
        answer(false, std::string("overview.jsonl 读取失败: ") + e.what());
        co_return;
    }
    if (bytes.empty()) {
        answer(false, "overview.jsonl 为空");
        co_return;
    }

    using engine::MultipartSection;
    const std::vector<MultipartSection> form = {
        MultipartSection::Field("appId", std::to_string(identity.appId)),
        MultipartSection::Field("sessionId", identity.runId),
        MultipartSection::Field("profilerRunId", identity.runId),
        MultipartSection::Field("mode", "overview"),
        MultipartSection::Field("uid", identity.uid),
        MultipartSection::Field("device", engine::SystemInfo::deviceModel()),
        MultipartSection::Field("ver", engine::Application::version()),
        MultipartSection::Field("scene", "ZtProfilerBench"),
        MultipartSection::Field("kelvo", engine::Application::engineVersion()),
        MultipartSection::File("files", std::move(bytes), "overview.jsonl", "application/jsonl"),
    };
    auto request = engine::WebRequest::Post(url, form);
    // Released however the routine ends (also when its host is destroyed).
    struct Release {
        std::shared_ptr<engine::WebRequest> request;
        ~Release() { request->Dispose(); }
    } release{request};
    request->SetTimeout(kUploadTimeoutSeconds);
    co_await request->SendWebRequest();

    // The folder is deleted only further down, so after a failed upload the session file is still
    // on disk.
    if (request->result() != engine::WebRequestResult::Success) {
        answer(false, request->error().empty() ? std::string("upload failed") : request->error());
        co_return;
    }
    const std::string reply = request->text();
    // The flag is shared with the delete callback, because the routine can be destroyed while
    // waiting; a plain local would then be written after its end.
    auto deleted = std::make_shared<bool>(false);
    // The outcome of the deletion is ignored: the upload has succeeded, and a folder left behind
    // does not turn it into a failure. The loop below holds the answer back until the deletion has
    // reported.
    VoDuvorAvodora::DeleteDirectoryAbsolute(sessionDir, [deleted](const StorageIoResult&) { *deleted = true; });
    while (!*deleted) co_await engine::WaitForNextFrame{};
    answer(true, reply);
}

// These accessors give references or pointers into the shared state, not copies. A later
// StartSession changes the texts and replaces the writer behind them.
const std::string& ZtExtremeBenchSession::RunId() { return BenchSession().runId; }
const std::string& ZtExtremeBenchSession::JsonlPath() { return BenchSession().jsonlPath; }
const std::string& ZtExtremeBenchSession::SessionDir() { return BenchSession().sessionDir; }
const JsonlAppendWriter* ZtExtremeBenchSession::Writer() { return BenchSession().writer.get(); }
const TagWindow* ZtExtremeBenchSession::Tag() { return BenchSession().tag.get(); }

void ZtExtremeBenchSession::ResetForTests() {
    SessionState& s = BenchSession();
    // The host goes first, while the state still names it, so that its OnDestroy finds itself
    // there. The assignment below then frees an open writer without closing it, and lines not yet
    // flushed are lost.
    if (s.host != nullptr && engine::Engine::IsStarted()) engine::DestroyImmediate(s.host->gameObject());
    s = SessionState{};
}

}  // namespace Zt
