/*
 * Builds, for a Lua state, the record table through which scripts reach a bound C++ class, and
 * answers lookups by script name. DeclareClass makes the record and files it under the address of
 * its ClassInfo; members and aliases can be added after that, and a missing record raises
 * std::logic_error. A second table maps script names to ClassInfo, so that one name cannot stand
 * for two classes in the same state. Members registered with a matcher collect in an overload
 * list, and Dispatch picks among them at call time.
 */
#include "lua/Class.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>
#include <utility>

#include "Registry.h"

namespace lua {
namespace detail {

// Lua owns the raw memory of the userdata, so the destructor is run by hand and the memory is left
// to the collector. ToBox turns away a value that is not a box, and then nothing happens.
int BoxGc(lua_State* L) {
    if (Box* box = ToBox(L, 1)) box->~Box();
    return 0;
}

int BoxToString(lua_State* L) {
    Box* box = ToBox(L, 1);
    std::string name = box && !box->info->name.empty() ? box->info->name : "object";
    // Must come before the object branch: toObject and the name and id calls would otherwise work
    // on an object that is gone. A live object "Door" with id 12 of class "Prop" prints as "Prop:
    // Door (12)".
    if (box && !box->Alive()) {
        lua_pushfstring(L, "%s (destroyed)", name.c_str());
    } else if (box && box->info->isObject) {
        engine::Object* o = box->info->toObject(box->ptr);
        lua_pushfstring(L, "%s: %s (%d)", name.c_str(), o->name().c_str(), o->GetInstanceID());
    } else {
        lua_pushfstring(L, "%s: %p", name.c_str(), box ? box->ptr : nullptr);
    }
    return 1;
}

namespace {

// The overload set of one name: upvalue 1 is {matcher, closure, matcher, closure, ...},
// upvalue 2 the name. The first overload that fits exactly wins, then the first that fits with
// missing trailing arguments.
int Dispatch(lua_State* L) {
    // Matchers and closures alternate, so the length is twice the number of overloads: two
    // overloads give n = 4, and k takes the values 1 and 3.
    int n = static_cast<int>(lua_objlen(L, lua_upvalueindex(1)));
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 1; k + 1 <= n; k += 2) {
            lua_rawgeti(L, lua_upvalueindex(1), k);
            auto* m = static_cast<const Matcher*>(lua_touserdata(L, -1));
            // Popped before matching, so that the matcher sees the caller's arguments alone on the
            // stack.
            lua_pop(L, 1);
            if (m && m->match(L, pass == 0)) {
                lua_rawgeti(L, lua_upvalueindex(1), k + 1);
                // lua_call wants the function below its arguments. With three arguments the top is
                // then 4 and 3 are passed; after the call the stack holds just the results, so its
                // height is the result count.
                lua_insert(L, 1);
                lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
                return lua_gettop(L);
            }
        }
    }
    std::string kinds;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        if (i > 1) kinds += ", ";
        kinds += TypeNameAt(L, i);
    }
    lua_pushfstring(L, "no overload of '%s' takes (%s)", lua_tostring(L, lua_upvalueindex(2)), kinds.c_str());
    return lua_error(L);
}

// Pushes the record of `info` in this state (nil when not declared).
void PushRecord(lua_State* L, const ClassInfo* info) {
    PushRegistry(L, Key::Classes);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Pushes the global table at the dotted name, creating missing tables.
void PushNamespaceTable(lua_State* L, std::string_view dotted) {
    // Starts at the globals and goes one part deeper per round, dropping the outer table each
    // time, so the net effect is one pushed value. "ui.Panel" visits _G.ui and ends on
    // _G.ui.Panel. A part that holds something other than a table, not just nil, is replaced by a
    // new table.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        std::string part(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        lua_getfield(L, -1, part.c_str());
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        lua_remove(L, -2);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

// registry[&kNamesKey]: every script name of a class in this state (its name and its aliases)
// -> the class's ClassInfo as light userdata.
char kNamesKey;

// Creates the table on first use. The address of kNamesKey serves as the key, so it cannot clash
// with string keys in the registry.
void PushNames(lua_State* L) {
    lua_pushlightuserdata(L, &kNamesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &kNamesKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The class that holds `name` in this state, or nullptr.
const ClassInfo* NameOwner(lua_State* L, const std::string& name) {
    StackGuard guard(L);
    PushNames(L);
    lua_getfield(L, -1, name.c_str());
    // A free name reads as nil, for which lua_touserdata gives a null pointer.
    return static_cast<const ClassInfo*>(lua_touserdata(L, -1));
}

// Overwrites an earlier owner without asking, so callers check NameOwner first.
void SetNameOwner(lua_State* L, const std::string& name, const ClassInfo* info) {
    StackGuard guard(L);
    PushNames(L);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
    lua_setfield(L, -2, name.c_str());
}

std::string CppName(const ClassInfo* info) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(info->type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(info->type.name());
}

[[noreturn]] void NameTaken(const std::string& name, const ClassInfo* owner, const ClassInfo* info) {
    throw std::logic_error("script name '" + name + "' is taken: it names the class " + CppName(owner) + " ('" + owner->name +
                           "') and cannot name " + CppName(info) + " too");
}

// The script's primary name of a declared class (its record's "name").
std::string RecordName(lua_State* L, int record = -1) {
    lua_getfield(L, record, "name");
    std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return name;
}

// Whether table[field][member] is set, for the record at `record`.
bool HasEntry(lua_State* L, int record, const char* field, const char* member) {
    lua_getfield(L, record, field);
    bool found = false;
    if (lua_istable(L, -1)) {
        // The raw read keeps a metatable on this table from answering for a member that is not
        // stored in it; FindInRecord walks the bases itself.
        lua_pushstring(L, member);
        lua_rawget(L, -2);
        found = !lua_isnil(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

// Looks `member` up as the scripts reach it from the record on top of the stack: statics on the
// class itself, methods and properties also through its bound bases.
MemberKind FindInRecord(lua_State* L, const char* member) {
    int record = lua_gettop(L);
    if (HasEntry(L, record, "statics", member)) return MemberKind::Static;
    if (HasEntry(L, record, "staticGetters", member)) return MemberKind::StaticProperty;
    // The parent replaces the record in the same stack slot, so the walk ends when a record has no
    // "parent". A member bound on the grandparent is found after two replacements, and the nearest
    // class that has the name wins.
    while (lua_istable(L, record)) {
        if (HasEntry(L, record, "methods", member)) return MemberKind::Method;
        if (HasEntry(L, record, "getters", member)) return MemberKind::Property;
        lua_getfield(L, record, "parent");
        lua_replace(L, record);
    }
    return MemberKind::None;
}

}  // namespace

// The call creates the record the first time. A repeated call under a name the class already holds
// changes nothing, while a new name for a declared class throws, as does a name that another class
// holds.
void DeclareClass(lua_State* L, ClassInfo* info, std::string_view dottedName) {
    StackGuard guard(L);
    std::string name(dottedName);
    const ClassInfo* owner = NameOwner(L, name);
    if (owner && owner != info) NameTaken(name, owner, info);
    PushRecord(L, info);
    if (!lua_isnil(L, -1)) {
        if (owner == info) return;  // opened again under its name or an alias, to add members
        throw std::logic_error("class " + CppName(info) + " is declared as '" + RecordName(L) + "' and again as '" + name +
                               "'; a second script name of one class is an alias of its record");
    }
    lua_pop(L, 1);
    // The first declaration names the ClassInfo for good. Another state may declare the class
    // under a different name, which then stands in that state's record alone.
    if (info->name.empty()) info->name = name;
    // Makes the class findable by its C++ type, which PushObject relies on to choose the box's
    // class.
    RecordClass(info);
    SetNameOwner(L, name, info);

    lua_newtable(L);  // record
    int record = lua_gettop(L);
    // A string_view need not end in a zero byte, so the length is passed along.
    lua_pushlstring(L, dottedName.data(), dottedName.size());
    lua_setfield(L, record, "name");

    lua_newtable(L);  // metatable of the objects
    int mt = lua_gettop(L);
    lua_pushcfunction(L, &BoxGc);
    lua_setfield(L, mt, "__gc");
    lua_pushcfunction(L, &BoxToString);
    lua_setfield(L, mt, "__tostring");
    lua_pushvalue(L, mt);
    lua_setfield(L, record, "mt");

    // The statics table is the namespace table itself. A class "ui.Panel.Item" therefore sits as
    // an entry among the statics of "ui.Panel", and a table that scripts already had under the
    // name is taken over with its contents.
    PushNamespaceTable(L, dottedName);
    int statics = lua_gettop(L);
    lua_pushvalue(L, statics);
    lua_setfield(L, record, "statics");

    if (info->parent) {
        // The base has to be declared first: otherwise its record is nil, "parent" stays unset,
        // and nothing here links it later.
        PushRecord(L, info->parent);
        lua_setfield(L, record, "parent");
    }

    // AddMember reads further tables from the record, such as "overloads", which are not set
    // above, so the record must have them once this helper has run.
    PushRegistry(L, Key::Helpers);
    lua_getfield(L, -1, "declare");
    lua_pushlstring(L, dottedName.data(), dottedName.size());
    lua_pushvalue(L, record);
    lua_pushvalue(L, mt);
    lua_pushvalue(L, statics);
    lua_call(L, 4, 0);
    lua_pop(L, 1);

    // The record is filed last. If the helper raises, the class stays undeclared, and since the
    // name already belongs to this same ClassInfo, a second attempt is not refused.
    PushRegistry(L, Key::Classes);
    lua_pushlightuserdata(L, info);
    lua_pushvalue(L, record);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    PushRegistry(L, Key::Metatables);
    lua_pushlightuserdata(L, info);
    lua_pushvalue(L, mt);
    lua_rawset(L, -3);
}

// Takes the closure on top of the stack and stores it under `name` in the record's table `where`.
// The closure is popped on every path, also before the throw for an undeclared class.
void AddMember(lua_State* L, const ClassInfo* info, const char* where, const char* name, const Matcher* matcher) {
    // Stack: closure. Everything from it up is dropped at the end.
    int closure = lua_gettop(L);
    PushRecord(L, info);
    int record = lua_gettop(L);
    if (lua_isnil(L, record)) {
        lua_settop(L, closure - 1);
        throw std::logic_error("class " + info->name + " is not declared in this state");
    }
    lua_getfield(L, record, std::strcmp(where, "statics") == 0 ? "statics" : where);
    int target = lua_gettop(L);
    // Without a matcher there is nothing to choose by, so the closure simply replaces whatever the
    // name held.
    if (!matcher) {
        lua_pushvalue(L, closure);
        lua_setfield(L, target, name);
        lua_settop(L, closure - 1);
        return;
    }
    lua_getfield(L, record, "overloads");
    // The kind is part of the key, so "methods:Move" and "statics:Move" keep separate overload
    // lists.
    std::string key = std::string(where) + ":" + name;
    lua_getfield(L, -1, key.c_str());
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 2, 0);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, key.c_str());
    }
    int list = lua_gettop(L);
    // The first overload finds n = 0 and fills slots 1 and 2, the second finds n = 2 and fills
    // slots 3 and 4.
    int n = static_cast<int>(lua_objlen(L, list));
    lua_pushlightuserdata(L, const_cast<Matcher*>(matcher));
    lua_rawseti(L, list, n + 1);
    lua_pushvalue(L, closure);
    lua_rawseti(L, list, n + 2);
    // A lone overload is stored directly and called without matching. From the second on, the name
    // holds a Dispatch closure over the list; the list is shared, so a Dispatch that a script
    // saved earlier sees later overloads too.
    if (n == 0) {
        lua_pushvalue(L, closure);
    } else {
        lua_pushvalue(L, list);
        lua_pushstring(L, name);
        lua_pushcclosure(L, &Dispatch, 2);
    }
    lua_setfield(L, target, name);
    lua_settop(L, closure - 1);
}

// An alias is a second path to the same statics table, so members added later show under both
// names. Repeating an alias the class already holds does nothing.
void AddAlias(lua_State* L, const ClassInfo* info, std::string_view dottedAlias) {
    StackGuard guard(L);
    std::string alias(dottedAlias);
    const ClassInfo* owner = NameOwner(L, alias);
    if (owner == info) return;
    if (owner) NameTaken(alias, owner, info);
    PushRecord(L, info);
    if (lua_isnil(L, -1)) throw std::logic_error("class " + CppName(info) + " is not declared in this state");
    int record = lua_gettop(L);
    lua_getfield(L, record, "statics");
    int statics = lua_gettop(L);
    size_t dot = alias.rfind('.');
    // "ui.Panel" splits into the namespace "ui" and the last part "Panel"; a name without a dot
    // goes straight into the globals.
    if (dot == std::string::npos) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    } else {
        PushNamespaceTable(L, std::string_view(alias).substr(0, dot));
    }
    int ns = lua_gettop(L);
    std::string last = dot == std::string::npos ? alias : alias.substr(dot + 1);
    lua_getfield(L, ns, last.c_str());
    // The slot must be empty or already hold this statics table. Testing before the write keeps a
    // value that a script put there from being lost.
    if (!lua_isnil(L, -1) && !lua_rawequal(L, -1, statics)) {
        throw std::logic_error("script name '" + alias + "' is taken by a value that is not a class; it cannot name " +
                               CppName(info) + " ('" + RecordName(L, record) + "')");
    }
    lua_pop(L, 1);
    lua_pushvalue(L, statics);
    lua_setfield(L, ns, last.c_str());
    SetNameOwner(L, alias, info);
}

}  // namespace detail

// Aliases count as well, and the answer holds for this state alone.
bool IsClassName(lua_State* L, std::string_view dottedName) {
    return detail::NameOwner(L, std::string(dottedName)) != nullptr;
}

// Reads the record and not info.name, as the two can differ between states. An undeclared class
// gives an empty string.
std::string DeclaredName(lua_State* L, const ClassInfo& info) {
    StackGuard guard(L);
    detail::PushRecord(L, &info);
    return lua_istable(L, -1) ? detail::RecordName(L) : std::string();
}

MemberKind FindMember(lua_State* L, std::string_view className, std::string_view member) {
    const ClassInfo* info = detail::NameOwner(L, std::string(className));
    if (!info) return MemberKind::None;
    StackGuard guard(L);
    detail::PushRecord(L, info);
    // The copy supplies the terminating zero that a string_view may lack, and the temporary lives
    // until the call has returned.
    return detail::FindInRecord(L, std::string(member).c_str());
}

}  // namespace lua
