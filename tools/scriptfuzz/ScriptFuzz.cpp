/*
 * Calls what the Lua binding exposes with hostile arguments and checks that the process neither
 * crashes, hangs nor outgrows a memory bound. Fuzzer starts the engine with a bare root object and
 * a Lua host, builds its targets from the bound classes and component types, and hands them one at
 * a time to the Lua driver. The driver makes its calls in pcall and brackets them with Begin and
 * End, whose state under g_mutex tells the watchdog thread what runs and since when. A Lua error
 * from a called member is therefore no failure; failures end the process at once, with the running
 * label in the message.
 */
#include "ScriptFuzz.h"

#include <lua.hpp>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClient.h"
#include "root/RadavClientBoot.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "lua/Core.h"
#include "lua/Listing.h"
#include "lua/State.h"

// The sanitizers call this back when they end the process (a report); absent in other builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace scriptfuzz {

namespace {

namespace fs = std::filesystem;

// Members that end the app on purpose: never called.
const std::set<std::string> kEndsTheApp = {
    "SDKUtils.ExitGame",
};
// The set needs the exact "Class.Member", while the prefixes apply to the member name of any
// class, so "RestartLevel" would be left out wherever it is declared.
bool EndsTheApp(const std::string& cls, const std::string& member) {
    if (kEndsTheApp.contains(cls + "." + member)) return true;
    for (const char* prefix : {"Quit", "Restart", "ExitApp"}) {
        if (member.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// ---- what is running now, for the watchdog and the crash report ----

std::mutex g_mutex;
// Notified when g_stopping is set, so that shutdown need not sit out the watchdog's 200 ms wait.
std::condition_variable g_wake;
std::string g_label;
bool g_busy = false;
bool g_stopping = false;
// Start of the running call, meaningful only while g_busy is true; steady, so a change of the
// system time cannot trip the watchdog.
std::chrono::steady_clock::time_point g_since;
// A second copy of the label in a fixed buffer: the crash path can read it without taking a lock
// or touching the heap, either of which may be unusable by then. The first value covers the time
// before the first Begin.
char g_crashLabel[1024] = "setting up";
std::uint64_t g_memoryBase = 0;
// In bytes; 0 switches the check off, which is also the state until SetUp has taken the base
// value.
std::uint64_t g_memoryLimit = 0;
// Counts Begin/End pairs, so frames and the making of components are in it as well as script
// calls.
std::uint64_t g_calls = 0;

// Goes straight to file descriptor 2 without stdio, whose buffers and locks must not be used from
// a signal handler.
void Say(const char* text) {
    const std::size_t n = std::strlen(text);
    if (::write(2, text, n) < 0) return;
}

void OnDeath() {
    Say("script fuzz: FAILED: the process ended in ");
    Say(g_crashLabel);
    Say("\n");
}

// Restoring the default action and raising again lets the process end by the signal itself, so the
// parent still sees the real cause of death.
void OnSignal(int signal) {
    OnDeath();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallCrashReport() {
    // The symbol is weak, so its address is null unless a sanitizer runtime is linked in. With
    // one, the function returns before setting handlers, which leaves the sanitizer's own signal
    // reports in place.
    if (&__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(&OnDeath);
        return;
    }
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, &OnSignal);
}

// Must be paired with End on the same thread; pairs do not nest, since there is one label and one
// start time. A label over 1023 bytes is cut in the crash buffer but kept whole in g_label.
void Begin(std::string label) {
    std::snprintf(g_crashLabel, sizeof g_crashLabel, "%s", label.c_str());
    std::lock_guard lock(g_mutex);
    g_label = std::move(label);
    g_since = std::chrono::steady_clock::now();
    g_busy = true;
}

// Takes the second field of statm, the resident pages, times the page size: 50000 pages of 4096
// bytes are 204800000 bytes, shown as 195 MB. If the file cannot be read the result is 0, which
// never exceeds the bound.
std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Leaves through _exit, so no destructors or exit handlers run on an engine in an unknown state.
// That also skips the stdio flush, hence the flushes by hand.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "script fuzz: FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    ::_exit(1);
}

// Closes the pair opened by Begin and checks memory at once, so that growth is blamed on the call
// that has just finished. The growth adds up over the run: with 200 MB at the start and a bound of
// 512, the first call that leaves more than 712 MB fails.
void End() {
    std::string label;
    {
        std::lock_guard lock(g_mutex);
        g_busy = false;
        // Copied under the lock because the message is built after the lock is released.
        label = g_label;
    }
    ++g_calls;
    const std::uint64_t now = ResidentBytes();
    if (g_memoryLimit > 0 && now > g_memoryBase + g_memoryLimit) {
        Fail(label + " left the process at " + std::to_string(now >> 20) + " MB resident (" +
             std::to_string(g_memoryBase >> 20) + " MB at the start, bound " + std::to_string(g_memoryLimit >> 20) + " MB more)");
    }
}

// Holds g_mutex except while waiting, so label, flag and start time are read as one consistent
// set. It looks about every 200 ms, so a 10 s limit is noticed at roughly 10.2 s at the latest. A
// hang exits with 2, other failures found by Fail with 1.
void Watchdog(int seconds) {
    std::unique_lock lock(g_mutex);
    while (!g_stopping) {
        g_wake.wait_for(lock, std::chrono::milliseconds(200));
        if (g_busy && std::chrono::steady_clock::now() - g_since > std::chrono::seconds(seconds)) {
            std::fprintf(stderr, "script fuzz: FAILED: %s did not return within %d s\n", g_label.c_str(), seconds);
            std::fflush(stderr);
            ::_exit(2);
        }
    }
}

// ---- the root object: routines and modules, no start-up ----

class FuzzRoot : public RadavClient {
protected:
    // Replaces the client's own Start, so only the instance is set and no start-up sequence runs.
    void Start() override { SetInstance(this); }
    void Update() override {}
    // Modules go first, while the instance is still set for whatever their removal calls.
    void OnDestroy() override {
        RemoveAllModules();
        SetInstance(nullptr);
    }
};

// ---- the script side ----

// The script half: the hostile values, the argument lists and the calls in pcall.
constexpr const char* kDriver = R"LUA(
local F, seed = ...
math.randomseed(seed)
local unpack = unpack
local long = string.rep("x", 100000)
local NAN = 0 / 0
local DESTROYED = F.destroyed()
-- Index 1 is nil: values are kept by index, lists carry their length.
local N = 12
local NAMES = { "nil", "-1", "0", "2^31", "-2^31-1", "1e308", "NaN", '""', "<100000 chars>", "{}", "true", "<destroyed>" }
local function value(i)
  if i == 1 then return nil
  elseif i == 2 then return -1
  elseif i == 3 then return 0
  elseif i == 4 then return 2 ^ 31
  elseif i == 5 then return -2 ^ 31 - 1
  elseif i == 6 then return 1e308
  elseif i == 7 then return NAN
  elseif i == 8 then return ""
  elseif i == 9 then return long
  elseif i == 10 then return {}
  elseif i == 11 then return true
  else return DESTROYED end
end
local KINDS = { { 2, 3, 4, 5, 6, 7 }, { 8, 9 }, { 10 }, { 11 }, { 12 } }

-- The fixed argument lists: nothing; each value alone and repeated up to four times; every
-- mix of kinds (number, text, table, boolean, object) of two and three arguments.
local LISTS = { { n = 0 } }
for i = 1, N do
  for r = 1, 4 do
    local l = { n = r }
    for k = 1, r do l[k] = i end
    LISTS[#LISTS + 1] = l
  end
end
local rot = 0
for a = 1, #KINDS do
  for b = 1, #KINDS do
    rot = rot + 1
    local ka, kb = KINDS[a], KINDS[b]
    LISTS[#LISTS + 1] = { n = 2, ka[1 + rot % #ka], kb[1 + (rot + 1) % #kb] }
    for c = 1, #KINDS do
      rot = rot + 1
      local kc = KINDS[c]
      LISTS[#LISTS + 1] = { n = 3, ka[1 + rot % #ka], kb[1 + (rot + 1) % #kb], kc[1 + (rot + 2) % #kc] }
    end
  end
end

local POOL = {}  -- class name -> an instance a static handed out
local function keep(r)
  local c = F.classof(r)
  if c ~= nil and POOL[c] == nil and F.alive(r) then POOL[c] = r end
end

local function describe(names, n)
  return "(" .. table.concat(names, ", ", 1, n) .. ")"
end

-- Calls f(prefix..., list...) in pcall under its label.
local function call(label, f, self, names, args, n)
  F.begin(label .. describe(names, n))
  local ok, r
  if self ~= nil then ok, r = pcall(f, self, unpack(args, 1, n))
  else ok, r = pcall(f, unpack(args, 1, n)) end
  F.done()
  if ok then keep(r) end
end

local function fixedLists(label, f, self)
  for _, l in ipairs(LISTS) do
    local args, names = {}, {}
    for k = 1, l.n do args[k] = value(l[k]); names[k] = NAMES[l[k]] end
    call(label, f, self, names, args, l.n)
  end
end

local RANDOM_TEXTS = { "0", "-1", "1e309", "nil", "%s%s%s", "../../x", "a/b", "\0", "{}", "[", "{\"a\":", "\255\254" }
local function randomLists(label, f, self, count)
  for _ = 1, count do
    local n = math.random(0, 6)
    local args, names = {}, {}
    for k = 1, n do
      local pick = math.random(1, N + 4)
      if pick <= N then
        args[k] = value(pick); names[k] = NAMES[pick]
      elseif pick == N + 1 then
        args[k] = math.random(-2147483648, 2147483647) * (math.random() < 0.5 and 1 or 65536)
        names[k] = string.format("%.17g", args[k])
      elseif pick == N + 2 then
        args[k] = (math.random() - 0.5) * 10 ^ math.random(-12, 12)
        names[k] = string.format("%.17g", args[k])
      elseif pick == N + 3 then
        args[k] = RANDOM_TEXTS[math.random(1, #RANDOM_TEXTS)]
        names[k] = string.format("%q", args[k])
      else
        args[k] = string.rep("\226\130\172", math.random(1, 40000))
        names[k] = "<" .. (#args[k]) .. " bytes of UTF-8>"
      end
    end
    call(label, f, self, names, args, n)
  end
end

local function lists(label, f, self, random)
  if random then randomLists(label, f, self, random) else fixedLists(label, f, self) end
end

local function tableAt(dotted)
  local t = _G
  for part in string.gmatch(dotted, "[^.]+") do
    if type(t) ~= "table" then return nil end
    t = rawget(t, part)
  end
  return t
end

-- One target. kind: "static", "sget", "sset", "method", "get", "set"; self: the instance for
-- instance members (nil: one that a static handed out). Returns false when it has no instance.
function __FuzzTarget(kind, cls, member, self, random)
  local label = cls .. (kind == "method" and ":" or ".") .. member
  if kind == "static" or kind == "sget" or kind == "sset" then
    local t = tableAt(cls)
    if kind == "static" then
      local f = rawget(t, member)
      lists(label, f, nil, random)
    elseif kind == "sget" then
      call(label, function() return t[member] end, nil, {}, {}, 0)
    else
      for i = 1, N do call(label .. " =", function(v) t[member] = v end, nil, { NAMES[i] }, { value(i) }, 1) end
    end
    return true
  end
  if self == nil then self = POOL[cls] end
  if self == nil or not F.alive(self) then return false end
  if kind == "method" then
    local f = self[member]
    lists(label, f, self, random)
    return true
  elseif kind == "get" then
    call(label, function(o) return o[member] end, self, {}, {}, 0)
  else
    for i = 1, N do call(label .. " =", function(o, v) o[member] = v end, self, { NAMES[i] }, { value(i) }, 1) end
  end
  return true
end

-- A method called on an instance that has been destroyed.
function __FuzzDestroyedSelf(cls, member, self, f)
  local label = cls .. ":" .. member .. " on a destroyed instance"
  call(label, f, self, {}, {}, 0)
  call(label, f, self, { "0" }, { 0 }, 1)
end

function __FuzzMethodOf(self, member) return self[member] end
)LUA";

// One member to exercise in one way. For a component, cls may be a bound parent of the component's
// own class, so an inherited member appears once for every component type below it. With an empty
// componentType the driver looks for an instance in its pool.
struct Target {
    std::string kind;           // as __FuzzTarget takes it
    std::string cls;            // the class that declares the member
    std::string member;
    std::string componentType;  // instance members of components: the type to make fresh
};

int LuaBegin(lua_State* L) {
    Begin(luaL_checkstring(L, 1));
    return 0;
}

// The memory check in End may end the process here, before the driver goes on to the next call.
int LuaDone(lua_State*) {
    End();
    return 0;
}

// Returns no value, which Lua reads as nil, for anything that is not a boxed object with a named
// class; the driver's keep then ignores the result.
int LuaClassOf(lua_State* L) {
    const lua::Box* box = lua::ToBox(L, 1);
    if (!box || !box->info || box->info->name.empty()) return 0;
    lua_pushstring(L, box->info->name.c_str());
    return 1;
}

// False for plain Lua values too, so the driver can ask about any value.
int LuaAlive(lua_State* L) {
    const lua::Box* box = lua::ToBox(L, 1);
    lua_pushboolean(L, box && box->Alive() ? 1 : 0);
    return 1;
}

// Boxes the object before destroying it, so the script is left with a reference to something dead.
// The driver calls it once while loading and reuses the value as its twelfth, so the engine must
// already run.
int LuaDestroyed(lua_State* L) {
    auto object = engine::GameObject::Create("fuzz: destroyed");
    lua::PushObject(L, object.get(), &lua::ClassOf<engine::GameObject>());
    engine::DestroyImmediate(object.get());
    return 1;
}

// Holds the state of one run. SetUp must come before MakeTargets, which asks the live Lua host and
// component factory, and TearDown must come last.
class Fuzzer {
public:
    explicit Fuzzer(const Options& options) : options_(options), random_(options.seed) {}

    int Run() {
        SetUp();
        MakeTargets();
        if (options_.list) {
            for (const auto& t : targets_) {
                std::printf("%s %s.%s%s\n", t.kind.c_str(), t.cls.c_str(), t.member.c_str(),
                            t.componentType.empty() ? "" : (" on " + t.componentType).c_str());
            }
            // Listing has started the watchdog as well, and a std::thread that is still joinable
            // when destroyed terminates the process.
            TearDown();
            return 0;
        }
        const auto started = std::chrono::steady_clock::now();
        if (options_.random) {
            std::printf("script fuzz: random mixes for %.0f s, seed %llu\n", options_.seconds,
                        static_cast<unsigned long long>(options_.seed));
            std::fflush(stdout);
            RunAll(8);  // every target once with a few random lists, so the pool fills
            // The first pass counts towards the time, and the clock is read only between targets,
            // so a run can overshoot by the length of one target.
            while (std::chrono::steady_clock::now() - started < std::chrono::duration<double>(options_.seconds)) {
                std::uniform_int_distribution<std::size_t> pick(0, targets_.size() - 1);
                RunTarget(targets_[pick(random_)], 24);
            }
        } else {
            // Zero selects the driver's fixed lists: 1 empty, 48 of one value repeated, 25 pairs
            // and 125 triples, 199 calls for a static or a method.
            RunAll(0);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The run count goes up per execution, so in random mode it can exceed the number of
        // targets, whereas the unreached ones are a set and count once.
        std::printf("script fuzz: %zu classes, %zu component types, %zu targets (%zu run, %zu without a reachable instance, "
                    "%zu left out), %llu calls, %d frames in %.0f s: no failure\n",
                    classes_.size(), componentTypes_.size(), targets_.size(), ran_, unreached_.size(), leftOut_,
                    static_cast<unsigned long long>(g_calls), frames_, seconds);
        if (options_.verbose) {
            for (const auto& u : unreached_) std::printf("script fuzz: no instance reached for %s\n", u.c_str());
        }
        TearDown();
        return 0;
    }

private:
    void SetUp() {
        // The process id keeps shards that run side by side apart; a folder left by an earlier
        // process with the same id is removed first.
        work_ = fs::temp_directory_path() / ("radav-scriptfuzz-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        // Relative paths written by called members now land in the scratch folder, which TearDown
        // deletes.
        fs::current_path(work_);
        // Engine time moves only when Frame advances this clock, however long a call really takes.
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.platform = engine::RuntimePlatform::Android;
#ifdef RADAV_SOURCE_DIR
        config.resourcesRoot = std::string(RADAV_SOURCE_DIR) + "/assets/Resources";
        config.streamingRoot = std::string(RADAV_SOURCE_DIR) + "/assets/StreamingAssets";
#endif
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // Must precede MakeTargets, which takes its component types from the factory's
        // registrations.
        RegisterAppComponentTypes();
        rootObject_ = engine::GameObject::Create("RadavClient");
        root_ = rootObject_->AddComponent<FuzzRoot>().get();
        // A script may load another scene; the fuzzer's root goes on across it.
        engine::DontDestroyOnLoad(rootObject_.get());
        Frame("the first frame");
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(std::make_shared<NativeModule>());
        root_->AddModule(lua_);
        lua_State* L = lua_->lua()->L();
        // Leaves the compiled driver on the stack as the function for the pcall below; the "="
        // makes Lua show the name as it is in error messages.
        if (luaL_loadbuffer(L, kDriver, std::strlen(kDriver), "=scriptfuzz") != 0) Fail(lua_tostring(L, -1));
        lua_createtable(L, 0, 5);
        const std::pair<const char*, lua_CFunction> functions[] = {
            {"begin", &LuaBegin}, {"done", &LuaDone}, {"classof", &LuaClassOf}, {"alive", &LuaAlive}, {"destroyed", &LuaDestroyed}};
        for (const auto& [name, function] : functions) {
            lua_pushcfunction(L, function);
            lua_setfield(L, -2, name);
        }
        // Brings the 64-bit seed into 0 to 2147483646 for math.randomseed: 2147483650 becomes 3.
        // The choice of targets in random_ uses the full seed.
        lua_pushnumber(L, static_cast<lua_Number>(options_.seed % 2147483647));
        // Passes the function table and the seed. Running the chunk builds the argument lists and
        // defines the __Fuzz globals that the later calls look up.
        if (lua_pcall(L, 2, 0, 0) != 0) Fail(std::string("the driver does not start: ") + lua_tostring(L, -1));
        // Taken once the engine and driver are loaded, so the bound covers only what the calls
        // add.
        g_memoryBase = ResidentBytes();
        g_memoryLimit = options_.memoryMb << 20;
        // Started last, when the state it reads is in place.
        watchdog_ = std::thread([seconds = options_.callSeconds] { Watchdog(seconds); });
    }

    void TearDown() {
        {
            // Setting the flag under the lock means the watchdog cannot miss it between its test
            // and its wait. The block ends before join, because the watchdog needs the mutex to
            // finish.
            std::lock_guard lock(g_mutex);
            g_stopping = true;
        }
        g_wake.notify_all();
        watchdog_.join();
        // Written directly rather than through Begin: the watchdog is gone, and only a crash
        // during shutdown still needs a label.
        std::snprintf(g_crashLabel, sizeof g_crashLabel, "%s", "the engine's shutdown");
        lua_.reset();
        engine::Engine::Shutdown();
        std::error_code ec;
        // Steps out of the scratch folder before deleting it. The error code overloads keep a
        // failed cleanup from throwing after a good run.
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(work_, ec);
    }

    // The count of left-out members is raised before the filter is looked at, so it does not
    // depend on the filter. The filter is a plain substring of "Class.member" and may match in
    // either part; empty accepts everything.
    bool Wanted(const std::string& cls, const std::string& member) {
        if (EndsTheApp(cls, member)) {
            ++leftOut_;
            return false;
        }
        return options_.only.empty() || (cls + "." + member).find(options_.only) != std::string::npos;
    }

    void MakeTargets() {
        classes_ = lua::ListBoundClasses(*lua_->lua());
        std::map<std::string, const lua::BoundClass*> byName;
        // Points into classes_, which must not be changed while this map is in use.
        for (const auto& c : classes_) byName[c.name] = &c;
        auto add = [&](const char* kind, const std::string& cls, const std::vector<std::string>& members, const std::string& type) {
            for (const auto& m : members) {
                if (Wanted(cls, m)) targets_.push_back({kind, cls, m, type});
            }
        };
        for (const auto& c : classes_) {
            add("static", c.name, c.statics, "");
            add("sget", c.name, c.staticGetters, "");
            add("sset", c.name, c.staticSetters, "");
        }
        // Each component type on a fresh instance: the members of its bound class and of the
        // bound classes above it.
        std::set<std::string> onComponents;
        componentTypes_ = engine::ComponentFactory::RegisteredTypes();
        // Shards split the work by index, so separate processes need the same order of targets.
        std::sort(componentTypes_.begin(), componentTypes_.end());
        for (const auto& type : componentTypes_) {
            const std::string cls = BoundClassOf(type);
            // Climbs from the component's class to its bound ancestors and stops at an empty or
            // unbound parent. A type whose class is not bound gets no targets.
            for (const lua::BoundClass* c = byName.contains(cls) ? byName[cls] : nullptr; c != nullptr;
                 c = c->parent.empty() || !byName.contains(c->parent) ? nullptr : byName[c->parent]) {
                add("method", c->name, c->methods, type);
                add("get", c->name, c->getters, type);
                add("set", c->name, c->setters, type);
                onComponents.insert(c->name);
            }
        }
        // Plain classes: on the instances their statics hand out.
        for (const auto& c : classes_) {
            // Classes met in the climb have their members covered on fresh components, so they are
            // not added again for the pool.
            if (onComponents.contains(c.name)) continue;
            add("method", c.name, c.methods, "");
            add("get", c.name, c.getters, "");
            add("set", c.name, c.setters, "");
        }
        // Statics first: they fill the pool of instances.
        std::stable_partition(targets_.begin(), targets_.end(), [](const Target& t) { return t.kind[0] == 's'; });
    }

    // The script class name a fresh component of the type shows (empty when it cannot be made).
    std::string BoundClassOf(const std::string& type) {
        lua_State* L = lua_->lua()->L();
        lua::StackGuard guard(L);
        std::string name;
        Begin("making a " + type);
        try {
            auto object = engine::GameObject::Create("fuzz: " + type);
            auto component = engine::ComponentFactory::Create(type, *object);
            lua::PushObject(L, component.get(), &lua::ClassOf<engine::Component>());
            // The push names only engine::Component, so the class is read back from the box that
            // the script would see.
            if (const lua::Box* box = lua::ToBox(L, -1)) name = box->info->name;
            engine::DestroyImmediate(object.get());
        } catch (const std::exception& e) {
            std::printf("script fuzz: %s cannot be made: %s\n", type.c_str(), e.what());
        }
        // Outside the try block, so the pair is closed even when the type cannot be made; the name
        // then stays empty.
        End();
        return name;
    }

    // Every target once, or this shard's share (every shard reads the static properties,
    // which hand out the instances of the plain classes).
    void RunAll(int random) {
        // Expects at least one shard and a shard number from 0 to one less than the count. Shard 1
        // of 4 takes targets 1, 5, 9 and so on, plus the static getters of all the others.
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const Target& t = targets_[i];
            if (t.kind == "sget" || i % static_cast<std::size_t>(options_.shards) == static_cast<std::size_t>(options_.shard)) {
                RunTarget(t, random);
            }
        }
    }

    // Runs one target from making its instance to the frame after it. A component gets a new
    // object each time, so damage done to it by one target is not carried to the next.
    void RunTarget(const Target& t, int random) {
        lua_State* L = lua_->lua()->L();
        const std::string label = t.cls + "." + t.member;
        if (options_.verbose) std::printf("script fuzz: %s %s%s\n", t.kind.c_str(), label.c_str(),
                                          t.componentType.empty() ? "" : (" on " + t.componentType).c_str());
        // Declared outside the block because the object is needed again after the driver call, for
        // the call on a destroyed instance.
        std::shared_ptr<engine::GameObject> object;
        bool reached = true;
        {
            lua::StackGuard guard(L);
            lua_getglobal(L, "__FuzzTarget");
            lua_pushstring(L, t.kind.c_str());
            lua_pushstring(L, t.cls.c_str());
            lua_pushstring(L, t.member.c_str());
            if (!t.componentType.empty()) {
                Begin("making a " + t.componentType + " for " + label);
                object = engine::GameObject::Create("fuzz: " + t.componentType);
                std::shared_ptr<engine::Component> component;
                try {
                    component = engine::ComponentFactory::Create(t.componentType, *object);
                } catch (const std::exception&) {
                }
                End();
                lua::PushObject(L, component.get(), &lua::ClassOf<engine::Component>());
            } else {
                lua_pushnil(L);
            }
            // Zero has to become nil: Lua treats the number 0 as true, and the driver would then
            // choose random lists and make none.
            if (random > 0) lua_pushinteger(L, random);
            else lua_pushnil(L);
            // The hostile calls have their own pcall inside the driver, so an error that arrives
            // here comes from the driver itself and ends the run.
            if (lua_pcall(L, 5, 1, 0) != 0) Fail(std::string("the driver failed at ") + label + ": " + lua_tostring(L, -1));
            reached = lua_toboolean(L, -1) != 0;
        }
        // Checked before the Lua state is used again, as a called member may have shut the host
        // down.
        if (!lua_->lua()->IsOpen()) Fail(label + " closed the Lua host");
        // False means the driver found no live instance. Only targets that rely on the pool are
        // noted by name.
        if (reached) ++ran_;
        else if (t.componentType.empty()) unreached_.insert(t.cls + ":" + t.member);
        if (object && t.kind == "method") CallOnDestroyed(t, object);
        if (object) engine::Destroy(object.get());
        // Steps the engine after every target, so that trouble a call leaves for later shows up
        // under that target's name.
        Frame("the frame after " + label);
    }

    // The method once more, after its instance's object has been destroyed.
    void CallOnDestroyed(const Target& t, const std::shared_ptr<engine::GameObject>& object) {
        lua_State* L = lua_->lua()->L();
        lua::StackGuard guard(L);
        std::shared_ptr<engine::Component> component;
        for (const auto& c : object->components()) {
            // Looked up again by type name, because the calls before may have removed the
            // component; in that case there is nothing to test.
            if (c && c->TypeName() == t.componentType) component = c;
        }
        if (!component) return;
        lua_getglobal(L, "__FuzzDestroyedSelf");
        lua_pushstring(L, t.cls.c_str());
        lua_pushstring(L, t.member.c_str());
        lua::PushObject(L, component.get(), &lua::ClassOf<engine::Component>());
        lua_getglobal(L, "__FuzzMethodOf");
        // Copies the instance from below the helper function, so the original stays in place as
        // the third argument of the outer call.
        lua_pushvalue(L, -2);
        lua_pushstring(L, t.member.c_str());
        // The method is fetched while the instance is still alive, and the result lands on the
        // stack as the fourth argument. A lookup that yields no function ends the test quietly.
        if (lua_pcall(L, 2, 1, 0) != 0 || !lua_isfunction(L, -1)) return;
        // Has to sit between the lookup and the call: the method is real, but its instance is now
        // dead.
        engine::DestroyImmediate(object.get());
        if (lua_pcall(L, 4, 0, 0) != 0) Fail(std::string("the driver failed at ") + t.cls + ":" + t.member + ": " + lua_tostring(L, -1));
    }

    void Frame(const std::string& label) {
        Begin(label);
        const float dt = 1.0f / 30.0f;
        // Clock and step get the same 1/30 s, so 30 frames make one second of engine time.
        clock_->Advance(dt);
        try {
            engine::Engine::Get().Step(dt);
        } catch (const std::exception& e) {
            // An exception that gets out of a step is a failure, unlike a Lua error inside the
            // driver's pcall.
            Fail(label + " threw " + e.what());
        }
        End();
        ++frames_;
    }

    Options options_;
    // Picks targets only; the argument values come from Lua's own generator, seeded in SetUp.
    std::mt19937_64 random_;
    fs::path work_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<engine::GameObject> rootObject_;
    // Not owning: the component belongs to rootObject_.
    FuzzRoot* root_ = nullptr;
    std::shared_ptr<LuaModule> lua_;
    std::thread watchdog_;
    std::vector<lua::BoundClass> classes_;
    std::vector<std::string> componentTypes_;
    std::vector<Target> targets_;
    // Entries stay once added, even if a later random pick does find an instance.
    std::set<std::string> unreached_;
    std::size_t ran_ = 0;
    std::size_t leftOut_ = 0;
    int frames_ = 0;
};

}  // namespace

int Run(const Options& options) {
    // Installed before the engine starts, so a crash during set-up is reported too.
    InstallCrashReport();
    try {
        Fuzzer fuzzer(options);
        return fuzzer.Run();
    } catch (const std::exception& e) {
        // Fail does not return, so this branch needs no return value.
        Fail(std::string(g_crashLabel) + " threw " + e.what());
    }
}

}  // namespace scriptfuzz
