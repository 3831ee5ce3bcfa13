// Every class and member that docs/scripting.md names is there for the scripts: the page is read
// here, and each name is looked up in a real LuaJIT state with the app's bindings installed, so
// the page and the bindings cannot drift apart.
//
// How the page names things: `A.B.C` / `A:m()` (a class, then a member: both must be bound), a
// class name alone, and bare operations (`Play(url)`) of a class that the same section names.
// Paths that start with a lower-case word are script variables (`obj:SetActive`), and bare words
// without parentheses may be arguments or types: neither is looked up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "root/LuaModuleBindings.h"
#include "engine/Debug.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

const std::string kDoc = std::string(RADAV_SOURCE_DIR) + "/docs/scripting.md";

// Script-side names the page talks about: the entries the scripts define for the system to call.
const std::set<std::string> kScriptEntries = {"LuaAPI", "Main"};
// Library tables of the state (not bound classes); their members are the libraries' own.
const std::set<std::string> kLibraries = {"engine", "skeleton", "trtc", "coroutine", "pb", "cjson", "bit", "lpeg"};
// Sections about C++ and about value kinds: their names are C++ types, not script names.
const std::set<std::string> kCppSections = {"Values", "For C++: binding a class", "Libraries", "pb"};

struct Finding {
    std::string name;
    std::string where;  // the paragraph's first words
};

class DocNames {
public:
    explicit DocNames(lua_State* L) : L_(L) {}

    void Check(const std::string& markdown) {
        std::istringstream in(markdown);
        std::string line, block, section;
        bool fenced = false;
        auto flush = [&] {
            if (!block.empty() && !kCppSections.count(section)) CheckBlock(block);
            block.clear();
        };
        while (std::getline(in, line)) {
            if (line.rfind("```", 0) == 0) {
                flush();
                fenced = !fenced;
                continue;
            }
            if (fenced) continue;
            if (line.rfind("#", 0) == 0) {
                flush();
                section = line.substr(line.find_first_not_of("# "));
                namespace_.clear();
                classes_.clear();
                continue;
            }
            // A blank line, a list item and a table row each start a new block.
            if (line.find_first_not_of(' ') == std::string::npos || line.rfind("- ", 0) == 0 || line.rfind("|", 0) == 0) flush();
            block += line + "\n";
        }
        flush();
    }

    std::vector<Finding> missing;
    int checked = 0;

private:
    // A global path walked with rawget (no getter runs): true when it is a table.
    bool IsTablePath(const std::string& dotted) {
        lua::StackGuard guard(L_);
        lua_pushvalue(L_, LUA_GLOBALSINDEX);
        size_t start = 0;
        while (true) {
            size_t dot = dotted.find('.', start);
            lua_pushstring(L_, dotted.substr(start, dot - start).c_str());
            lua_rawget(L_, -2);
            if (!lua_istable(L_, -1)) return false;
            if (dot == std::string::npos) return true;
            start = dot + 1;
        }
    }

    // A class named absolutely or in the namespace of the section ("In `Brindlecove.VoIP`, ..."),
    // ... or in the namespace of a class the section named (`VuzirBallItem` beside
    // `VuzirBallGame.VuzirBallManager`).
    std::string ClassNamed(const std::string& name) {
        if (lua::IsClassName(L_, name)) return name;
        std::vector<std::string> spaces{namespace_};
        for (const auto& cls : classes_) {
            if (const auto dot = cls.rfind('.'); dot != std::string::npos) spaces.push_back(cls.substr(0, dot));
        }
        for (const auto& space : spaces) {
            if (!space.empty() && lua::IsClassName(L_, space + "." + name)) return space + "." + name;
        }
        return "";
    }

    void Miss(const std::string& name, const std::string& block) {
        missing.push_back({name, block.substr(0, std::min<size_t>(block.size(), 60))});
    }

    void CheckMember(const std::string& cls, const std::string& member, const std::string& shown, const std::string& block) {
        ++checked;
        if (lua::FindMember(L_, cls, member) == lua::MemberKind::None) Miss(shown + " (" + cls + ")", block);
    }

    // A member of a class the section has named (the latest first).
    bool SectionHas(const std::string& member) {
        for (auto it = classes_.rbegin(); it != classes_.rend(); ++it) {
            if (lua::FindMember(L_, *it, member) != lua::MemberKind::None) return true;
        }
        return false;
    }
    void Named(const std::string& cls) {
        classes_.push_back(cls);
        ++checked;
    }

    void CheckBlock(const std::string& block) {
        static const std::regex span("`([^`]+)`");
        static const std::regex path(R"(^([A-Za-z_]\w*(?:[.:][A-Za-z_]\w*)*)(\(.*\)|\[.*\])?$)");
        for (std::sregex_iterator it(block.begin(), block.end(), span), end; it != end; ++it) {
            std::string text = (*it)[1];
            std::smatch m;
            if (!std::regex_match(text, m, path)) continue;
            const std::string p = m[1];
            const bool call = m[2].matched;
            std::vector<std::string> parts;
            std::vector<char> seps;
            size_t start = 0;
            while (true) {
                size_t at = p.find_first_of(".:", start);
                parts.push_back(p.substr(start, at - start));
                if (at == std::string::npos) break;
                seps.push_back(p[at]);
                start = at + 1;
            }
            const std::string& head = parts[0];
            if (kScriptEntries.count(head)) continue;

            if (parts.size() == 1) {
                if (std::string cls = ClassNamed(p); !cls.empty()) {
                    Named(cls);
                } else if (IsTablePath(p)) {
                    if (!kLibraries.count(p)) namespace_ = p;
                } else if (call) {
                    // `Play(url)`: an operation of a class this section names.
                    ++checked;
                    if (!SectionHas(p)) Miss(p + "()", block);
                }
                continue;
            }

            if (std::islower(static_cast<unsigned char>(head[0])) && !kLibraries.count(head)) continue;  // a script variable
            // The longest dotted prefix that is a class.
            std::string cls;
            size_t used = 0;
            std::string prefix;
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i > 0 && seps[i - 1] != '.') break;
                prefix += (i ? "." : "") + parts[i];
                if (std::string c = ClassNamed(prefix); !c.empty()) {
                    cls = c;
                    used = i + 1;
                }
            }
            if (cls.empty()) {
                if (SectionHas(head)) {
                    ++checked;  // `Stopped:Add(fn)`: a member of the section's class, then its own
                } else if (IsTablePath(p)) {
                    if (!kLibraries.count(head)) namespace_ = p;  // a namespace, e.g. `Brindlecove.VoIP`
                } else if (!kLibraries.count(head)) {
                    ++checked;
                    Miss(p, block);
                }
                continue;
            }
            Named(cls);
            if (used == parts.size()) continue;
            CheckMember(cls, parts[used], p, block);
            // `X.Instance:Method()`: the method is the class's own; anything further (a
            // delegate's `:Add`) belongs to another object.
            if (used + 1 < parts.size() && (parts[used] == "Instance" || parts[used] == "GetInstance" ||
                                            parts[used] == "getInstance")) {
                CheckMember(cls, parts[used + 1], p, block);
            }
        }
    }

    lua_State* L_;
    std::string namespace_;            // of the section ("In `Brindlecove.VoIP`, ...")
    std::vector<std::string> classes_;  // the classes the section has named so far
};

TEST(LuaDocNames, EveryNameTheScriptingPageListsIsBound) {
    engine::Debug::SetConsoleOutput(false);
    lua::State state;
    RegisterBindings(state);
    std::ifstream in(kDoc);
    ASSERT_TRUE(in) << kDoc;
    std::stringstream doc;
    doc << in.rdbuf();

    DocNames names(state.L());
    names.Check(doc.str());
    std::string report;
    for (const auto& f : names.missing) report += "  " + f.name + "   in: " + f.where + "\n";
    EXPECT_TRUE(names.missing.empty()) << names.missing.size() << " of " << names.checked
                                       << " names on the page are not bound:\n"
                                       << report;
    EXPECT_GT(names.checked, 300) << "the page is read";
}

TEST(LuaDocNames, TheBridgesAreReachedByBothOfTheirNames) {
    engine::Debug::SetConsoleOutput(false);
    lua::State state;
    RegisterBindings(state);
    state.DoString(R"(
        firebase = rawequal(FirebaseUtils, SDKBehaviour_FirebaseUtils)
        adjust = rawequal(AdjustToolKit, SDKBehaviour_AdjustToolKit)
        facebook = rawequal(FBToolKit, SDKBehaviour_FBToolKit)
        made = AdjustToolKit.New() ~= nil
    )", "names");
    for (const char* flag : {"firebase", "adjust", "facebook", "made"}) EXPECT_TRUE(state.Get(flag).As<bool>()) << flag;
}

}  // namespace
