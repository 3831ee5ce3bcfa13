// The scripts' "pb" module: protocol buffers from serialised descriptor sets, on libprotobuf's
// DescriptorPool and DynamicMessage. Core calls only:
//
//   pb.load(bytes)            loads a FileDescriptorSet -> true | false, message
//   pb.loadfile(path)         the same, read from a file
//   pb.encode(type, table)    -> bytes (raises on an unknown type or a bad value)
//   pb.decode(type, bytes)    -> table | nil, message (malformed bytes)
//   pb.clear()                forgets every loaded type
//   pb.type(name)             -> full name, base name, "message" | "enum" | "map" ; nil if unknown
//   pb.types()                iterator over (full name, base name, kind)
//   pb.fields(type)           iterator over (name, number, type, default, label)
//   pb.enum(type, key)        name -> number, number -> name; nil when unknown
//
// Type names may be given with or without the leading ".". Decoded tables hold every singular
// scalar field (its default when absent), every repeated field (an array, possibly empty) and
// the present message fields; enum values decode to their names (a number when the value has
// no name). 64-bit integers are numbers while they fit in 2^53 exactly, otherwise decimal
// strings; encode takes numbers or decimal strings for them.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lua/Libraries.h"

namespace gp = google::protobuf;

namespace lua::libs {

namespace {

// Limits the recursion of both encoding and decoding. The outermost message has depth 0, so depth
// 100 still passes and 101 raises an error.
constexpr int kMaxDepth = 100;
// The key in the Lua registry under which Get keeps this state's types.
constexpr const char* kPbStateKey = "radav.pb";

// Gathers the errors of a pool build into one line, parted by "; ", so that a failed load can
// report them together.
class Collector : public gp::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) text += "; ";
        text += filename + ": " + element + ": " + message;
    }
    // Empty as long as no error has come in; Build then falls back to a general message.
    std::string text;
};

// The loaded types of one Lua state.
struct Registry {
    // The source of each rebuild: a load copies this list, adds the new files and builds
    // everything again.
    std::vector<gp::FileDescriptorProto> files;
    // The pool reads from the database and the factory works on the pool. Members are destroyed in
    // reverse order of declaration, so this order takes the factory down first and the database
    // last.
    std::unique_ptr<gp::SimpleDescriptorDatabase> db;
    std::unique_ptr<gp::DescriptorPool> pool;
    std::unique_ptr<gp::DynamicMessageFactory> factory;

    // Rebuilds from `candidate`; keeps the old set when any file fails to build.
    bool Build(std::vector<gp::FileDescriptorProto> candidate, std::string& error) {
        auto newDb = std::make_unique<gp::SimpleDescriptorDatabase>();
        for (const auto& f : candidate) {
            // Add refuses a file whose name or symbols clash with one already in the database.
            if (!newDb->Add(f)) {
                error = "conflicting definition of " + f.name();
                return false;
            }
        }
        Collector collector;
        auto newPool = std::make_unique<gp::DescriptorPool>(newDb.get(), &collector);
        // The pool builds files from the database on demand. Asking for each one here brings a
        // missing import or an undefined type to light during the load and not at the first
        // encode.
        for (const auto& f : candidate) {
            if (!newPool->FindFileByName(f.name())) {
                error = collector.text.empty() ? "cannot build " + f.name() : collector.text;
                return false;
            }
        }
        // Nothing above has touched the old set, so a failure leaves it usable. From here on the
        // old factory goes before its pool, and the old pool before its database. Descriptors
        // fetched earlier are invalid afterwards.
        factory.reset();
        pool = std::move(newPool);
        db = std::move(newDb);
        factory = std::make_unique<gp::DynamicMessageFactory>(pool.get());
        files = std::move(candidate);
        return true;
    }

    // Frees in order of dependence, users first. Lookups then find nothing until the next load.
    void Clear() {
        factory.reset();
        pool.reset();
        db.reset();
        files.clear();
    }

    // Removes one leading dot, as the pool looks names up without it: ".game.Item" becomes
    // "game.Item". An empty name stays as it is.
    static std::string Trim(std::string name) {
        if (!name.empty() && name.front() == '.') name.erase(0, 1);
        return name;
    }
    // Null stands both for an unknown type and for nothing loaded. A descriptor that is found
    // therefore implies that the factory exists, which Encode and Decode count on.
    const gp::Descriptor* Message(const std::string& name) const {
        return pool ? pool->FindMessageTypeByName(Trim(name)) : nullptr;
    }
    const gp::EnumDescriptor* Enum(const std::string& name) const {
        return pool ? pool->FindEnumTypeByName(Trim(name)) : nullptr;
    }
};

// The Registry was constructed in memory that Lua owns, so its destructor is run here and Lua
// frees the block.
int RegistryGc(lua_State* L) {
    static_cast<Registry*>(lua_touserdata(L, 1))->~Registry();
    return 0;
}

// Returns this state's Registry and makes it on the first call. The entry in the Lua registry
// keeps the userdata from being collected, so the reference stays good while the state is open.
Registry& Get(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kPbStateKey);
    auto* r = static_cast<Registry*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (r) return *r;
    void* mem = lua_newuserdata(L, sizeof(Registry));
    // Constructed before the metatable is set, so that __gc finds a complete object.
    r = new (mem) Registry();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &RegistryGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kPbStateKey);
    return *r;
}

// Errors raised from C++ code: collect the text, unwind C++ frames, then raise.
struct PbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the body of a module function and passes its result count on to Lua. A C++ exception
// derived from std::exception becomes a Lua error with the same text.
template <class Body>
int Guard(lua_State* L, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
    }
    // Stands outside the handler, since lua_error does not return and the exception has to be
    // released first.
    return lua_error(L);
}

// Takes real strings alone: a number raises an error here, though Lua itself would convert it. The
// length is kept, so binary data with zero bytes comes through whole.
std::string CheckString(lua_State* L, int index, const char* what) {
    size_t n = 0;
    const char* s = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &n) : nullptr;
    if (!s) throw PbError(std::string("bad argument #") + std::to_string(index) + " (" + what + " expected, got " +
                          lua_typename(L, lua_type(L, index)) + ")");
    return std::string(s, n);
}

// Merges a descriptor set into the loaded files. Bad content is reported to the script as false
// and a message, and what was loaded before stays in place.
int LoadBytes(lua_State* L, const std::string& bytes) {
    gp::FileDescriptorSet set;
    if (!set.ParseFromString(bytes)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "pb.load: not a serialised descriptor set");
        return 2;
    }
    Registry& reg = Get(L);
    // Works on a copy, so a conflict found halfway through the set leaves the loaded files as they
    // were.
    std::vector<gp::FileDescriptorProto> candidate = reg.files;
    for (const auto& f : set.file()) {
        bool same = false;
        // Files are told apart by name. An identical file is skipped, so two sets may both carry
        // the same "common.proto"; one with other content is refused. As `candidate` grows during
        // the loop, a file repeated within one set is compared in the same way.
        for (const auto& old : candidate) {
            if (old.name() == f.name()) {
                if (old.SerializeAsString() != f.SerializeAsString()) {
                    lua_pushboolean(L, 0);
                    lua_pushstring(L, ("pb.load: " + f.name() + " is already loaded with other content").c_str());
                    return 2;
                }
                same = true;
            }
        }
        if (!same) candidate.push_back(f);
    }
    std::string error;
    // Old and new files are built together, so a new file may import one from an earlier load.
    if (!reg.Build(std::move(candidate), error)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, ("pb.load: " + error).c_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int Load(lua_State* L) {
    return Guard(L, [&] { return LoadBytes(L, CheckString(L, 1, "string")); });
}

int LoadFile(lua_State* L) {
    return Guard(L, [&] {
        std::string path = CheckString(L, 1, "string");
        // Binary mode keeps the bytes of the descriptor set from being changed by newline
        // translation. A file that cannot be opened is reported as false and a message, not
        // raised.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            lua_pushboolean(L, 0);
            lua_pushstring(L, ("pb.loadfile: cannot open " + path).c_str());
            return 2;
        }
        std::ostringstream out;
        out << in.rdbuf();
        return LoadBytes(L, out.str());
    });
}

// ---- encode ----

std::int64_t ToInt64(lua_State* L, int index, const gp::FieldDescriptor* f) {
    if (lua_type(L, index) == LUA_TNUMBER) {
        lua_Number n = lua_tonumber(L, index);
        // Refuses fractions such as 3.5, and also NaN, which is unequal even to itself. Infinity
        // passes here and is caught by the range test.
        if (n != std::floor(n)) throw PbError("pb.encode: field " + f->full_name() + " needs a whole number");
        // The lower limit -2^63 is a valid value, while 2^63 is already one too many, hence < on
        // one side and >= on the other. The largest int64 cannot be written as a double, so the
        // limit is tested from above.
        if (n < -9223372036854775808.0 || n >= 9223372036854775808.0) throw PbError("pb.encode: field " + f->full_name() + " is out of range");
        return static_cast<std::int64_t>(n);
    }
    if (lua_type(L, index) == LUA_TSTRING) {
        std::string s = lua_tostring(L, index);
        try {
            size_t used = 0;
            long long v = std::stoll(s, &used, 10);
            // stoll stops at the first character that is not a digit, so "12abc" would give 12;
            // comparing the used length refuses it. Empty text and overflow make stoll throw, and
            // both end in the error below.
            if (used == s.size()) return v;
        } catch (const std::exception&) {
        }
        throw PbError("pb.encode: field " + f->full_name() + " needs an integer, got \"" + s + "\"");
    }
    throw PbError("pb.encode: field " + f->full_name() + " needs a number, got " + lua_typename(L, lua_type(L, index)));
}

std::uint64_t ToUInt64(lua_State* L, int index, const gp::FieldDescriptor* f) {
    // Strings are parsed here because the signed path ends at 2^63 - 1. A Lua number of 2^63 or
    // more is out of range; such values have to come as decimal strings.
    if (lua_type(L, index) == LUA_TSTRING) {
        std::string s = lua_tostring(L, index);
        try {
            size_t used = 0;
            unsigned long long v = std::stoull(s, &used, 10);
            // stoull accepts "-1" and wraps it to 18446744073709551615, so a leading minus is
            // refused.
            if (used == s.size() && (s.empty() || s[0] != '-')) return v;
        } catch (const std::exception&) {
        }
        throw PbError("pb.encode: field " + f->full_name() + " needs an unsigned integer, got \"" + s + "\"");
    }
    std::int64_t v = ToInt64(L, index, f);
    if (v < 0) throw PbError("pb.encode: field " + f->full_name() + " needs an unsigned integer");
    return static_cast<std::uint64_t>(v);
}

double ToDouble(lua_State* L, int index, const gp::FieldDescriptor* f) {
    // Unlike the integer fields, this takes no numeric strings.
    if (lua_type(L, index) != LUA_TNUMBER)
        throw PbError("pb.encode: field " + f->full_name() + " needs a number, got " + lua_typename(L, lua_type(L, index)));
    return lua_tonumber(L, index);
}

// A string is looked up as a value name, so "3" does not mean the number 3, and an unknown name
// raises an error. An unknown number gives null and leaves the decision to SetOne.
const gp::EnumValueDescriptor* ToEnum(lua_State* L, int index, const gp::FieldDescriptor* f) {
    const gp::EnumDescriptor* e = f->enum_type();
    if (lua_type(L, index) == LUA_TSTRING) {
        if (const auto* v = e->FindValueByName(lua_tostring(L, index))) return v;
        throw PbError("pb.encode: " + e->full_name() + " has no value \"" + lua_tostring(L, index) + "\"");
    }
    std::int64_t n = ToInt64(L, index, f);
    if (const auto* v = e->FindValueByNumber(static_cast<int>(n))) return v;
    return nullptr;  // an unknown number (kept as a number where the syntax allows)
}

// Declared ahead because SetOne and EncodeMessage call each other for nested messages.
void EncodeMessage(lua_State* L, int index, gp::Message& msg, int depth);

// Writes the Lua value at `index` into field `f`: a repeated field gets one more element, a
// singular one is set. The index has to be counted from the bottom of the stack, since nested
// messages push values on top. A value of the wrong type raises an error.
void SetOne(lua_State* L, int index, gp::Message& msg, const gp::FieldDescriptor* f, int depth) {
    const gp::Reflection* r = msg.GetReflection();
    bool rep = f->is_repeated();
    switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32: {
        std::int64_t v = ToInt64(L, index, f);
        // Tested before narrowing: 2147483648 raises an error and does not turn into -2147483648.
        if (v < INT32_MIN || v > INT32_MAX) throw PbError("pb.encode: field " + f->full_name() + " is out of range");
        rep ? r->AddInt32(&msg, f, static_cast<std::int32_t>(v)) : r->SetInt32(&msg, f, static_cast<std::int32_t>(v));
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_INT64: {
        std::int64_t v = ToInt64(L, index, f);
        rep ? r->AddInt64(&msg, f, v) : r->SetInt64(&msg, f, v);
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_UINT32: {
        std::uint64_t v = ToUInt64(L, index, f);
        // Likewise for 32 bits unsigned: 4294967296 would otherwise become 0.
        if (v > UINT32_MAX) throw PbError("pb.encode: field " + f->full_name() + " is out of range");
        rep ? r->AddUInt32(&msg, f, static_cast<std::uint32_t>(v)) : r->SetUInt32(&msg, f, static_cast<std::uint32_t>(v));
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_UINT64: {
        std::uint64_t v = ToUInt64(L, index, f);
        rep ? r->AddUInt64(&msg, f, v) : r->SetUInt64(&msg, f, v);
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_DOUBLE: {
        double v = ToDouble(L, index, f);
        rep ? r->AddDouble(&msg, f, v) : r->SetDouble(&msg, f, v);
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_FLOAT: {
        // Narrowing rounds to the nearest float, so 0.1 comes back from decode as about
        // 0.100000001.
        float v = static_cast<float>(ToDouble(L, index, f));
        rep ? r->AddFloat(&msg, f, v) : r->SetFloat(&msg, f, v);
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_BOOL: {
        // Lua's truth rules are not applied: 0, 1 or "true" raise an error.
        if (lua_type(L, index) != LUA_TBOOLEAN) throw PbError("pb.encode: field " + f->full_name() + " needs a boolean");
        bool v = lua_toboolean(L, index) != 0;
        rep ? r->AddBool(&msg, f, v) : r->SetBool(&msg, f, v);
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
        const gp::EnumValueDescriptor* v = ToEnum(L, index, f);
        if (v) {
            rep ? r->AddEnum(&msg, f, v) : r->SetEnum(&msg, f, v);
        } else {
            // ToEnum gives null for numbers alone, so the value can be read again as one. A proto2
            // enum is closed and refuses a number without a name; otherwise the number is stored
            // as it is.
            int n = static_cast<int>(ToInt64(L, index, f));
            if (f->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO2)
                throw PbError("pb.encode: " + f->enum_type()->full_name() + " has no value " + std::to_string(n));
            rep ? r->AddEnumValue(&msg, f, n) : r->SetEnumValue(&msg, f, n);
        }
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_STRING: {
        // Testing the type first also keeps lua_tolstring from converting a number in place, which
        // would upset lua_next when the value is a map key.
        if (lua_type(L, index) != LUA_TSTRING) throw PbError("pb.encode: field " + f->full_name() + " needs a string");
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        std::string v(s, n);
        rep ? r->AddString(&msg, f, std::move(v)) : r->SetString(&msg, f, std::move(v));
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
        if (lua_type(L, index) != LUA_TTABLE) throw PbError("pb.encode: field " + f->full_name() + " needs a table");
        // The parent message owns `sub`, so it is not freed here. MutableMessage also marks the
        // field as present, which lets an empty table encode as a present but empty message.
        gp::Message* sub = rep ? r->AddMessage(&msg, f) : r->MutableMessage(&msg, f);
        EncodeMessage(L, index, *sub, depth + 1);
        break;
    }
    }
}

// On the wire a map is a repeated field of small entry messages with a key and a value, so each
// pair of the Lua table adds one entry.
void EncodeMap(lua_State* L, int index, gp::Message& msg, const gp::FieldDescriptor* f, int depth) {
    const gp::Descriptor* entry = f->message_type();
    const gp::FieldDescriptor* keyField = entry->map_key();
    const gp::FieldDescriptor* valueField = entry->map_value();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        gp::Message* e = msg.GetReflection()->AddMessage(&msg, f);
        int top = lua_gettop(L);
        // lua_next has left the key at top - 1 and the value at top. The conversions read the key
        // without changing it, as the next lua_next call needs it intact.
        SetOne(L, top - 1, *e, keyField, depth);
        SetOne(L, top, *e, valueField, depth);
        // The value goes, the key stays for the next round.
        lua_pop(L, 1);
    }
}

// Goes through the fields of the type and not through the keys of the table, so keys the type does
// not know are ignored without an error. A nil field stays unset. If a table sets two members of
// one oneof, the one declared later wins, because setting a member clears the others.
void EncodeMessage(lua_State* L, int index, gp::Message& msg, int depth) {
    if (depth > kMaxDepth) throw PbError("pb.encode: nesting too deep (a table that contains itself?)");
    // Lua guarantees a C function just a limited number of stack slots, and each level of nesting
    // uses some more, so room is reserved per level.
    if (!lua_checkstack(L, 8)) throw PbError("pb.encode: out of stack");
    const gp::Descriptor* d = msg.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        lua_getfield(L, index, f->name().c_str());
        int v = lua_gettop(L);
        if (!lua_isnil(L, v)) {
            if (f->is_map()) {
                if (lua_type(L, v) != LUA_TTABLE) throw PbError("pb.encode: field " + f->full_name() + " needs a table");
                EncodeMap(L, v, msg, f, depth);
            } else if (f->is_repeated()) {
                if (lua_type(L, v) != LUA_TTABLE) throw PbError("pb.encode: field " + f->full_name() + " needs an array");
                // The elements 1 to n are taken. A hole within that range reads as nil and raises
                // the type error of SetOne.
                int n = static_cast<int>(lua_objlen(L, v));
                for (int k = 1; k <= n; ++k) {
                    lua_rawgeti(L, v, k);
                    SetOne(L, lua_gettop(L), msg, f, depth);
                    lua_pop(L, 1);
                }
            } else {
                SetOne(L, v, msg, f, depth);
            }
        }
        lua_pop(L, 1);
    }
}

int Encode(lua_State* L) {
    return Guard(L, [&] {
        std::string type = CheckString(L, 1, "type name");
        if (lua_type(L, 2) != LUA_TTABLE) throw PbError("pb.encode: bad argument #2 (table expected)");
        Registry& reg = Get(L);
        const gp::Descriptor* d = reg.Message(type);
        if (!d) throw PbError("pb.encode: unknown type " + type);
        // New hands the message to the caller, hence the unique_ptr; the prototype itself remains
        // the factory's.
        std::unique_ptr<gp::Message> msg(reg.factory->GetPrototype(d)->New());
        EncodeMessage(L, 2, *msg, 0);
        // Checked ahead of serialising, so that the error can name the missing proto2 fields.
        if (!msg->IsInitialized())
            throw PbError("pb.encode: " + type + " lacks required fields: " + msg->InitializationErrorString());
        std::string out;
        if (!msg->SerializeToString(&out)) throw PbError("pb.encode: cannot serialise " + type);
        // Passed with its length, because encoded bytes may contain zeros. A message with no field
        // set gives an empty string.
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    });
}

// ---- decode ----

void PushInt64(lua_State* L, std::int64_t v) {
    // Up to 2^53 = 9007199254740992 a double holds every whole number exactly. 9007199254740993
    // would be rounded, so it goes out as the string "9007199254740993", which encode accepts
    // again.
    if (v >= -(1LL << 53) && v <= (1LL << 53)) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
    } else {
        lua_pushstring(L, std::to_string(v).c_str());
    }
}
void PushUInt64(lua_State* L, std::uint64_t v) {
    // The same limit without a lower end; the largest value arrives as "18446744073709551615".
    if (v <= (1ULL << 53)) {
        lua_pushnumber(L, static_cast<lua_Number>(v));
    } else {
        lua_pushstring(L, std::to_string(v).c_str());
    }
}

void PushMessage(lua_State* L, const gp::Message& msg, int depth);

// Pushes exactly one value, on which the callers' table writes depend. An `i` of 0 or more picks
// an element of a repeated field; -1 reads a singular field, which gives its default when it is
// not set.
void PushValue(lua_State* L, const gp::Message& msg, const gp::FieldDescriptor* f, int i, int depth) {
    const gp::Reflection* r = msg.GetReflection();
    bool rep = i >= 0;
    switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32:
        lua_pushnumber(L, rep ? r->GetRepeatedInt32(msg, f, i) : r->GetInt32(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_INT64:
        PushInt64(L, rep ? r->GetRepeatedInt64(msg, f, i) : r->GetInt64(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_UINT32:
        lua_pushnumber(L, rep ? r->GetRepeatedUInt32(msg, f, i) : r->GetUInt32(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_UINT64:
        PushUInt64(L, rep ? r->GetRepeatedUInt64(msg, f, i) : r->GetUInt64(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE:
        lua_pushnumber(L, rep ? r->GetRepeatedDouble(msg, f, i) : r->GetDouble(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_FLOAT:
        lua_pushnumber(L, rep ? r->GetRepeatedFloat(msg, f, i) : r->GetFloat(msg, f));
        break;
    case gp::FieldDescriptor::CPPTYPE_BOOL:
        lua_pushboolean(L, (rep ? r->GetRepeatedBool(msg, f, i) : r->GetBool(msg, f)) ? 1 : 0);
        break;
    case gp::FieldDescriptor::CPPTYPE_ENUM: {
        // Read as a number, since a field may hold one that its enum does not name; that number is
        // then pushed itself.
        int n = rep ? r->GetRepeatedEnumValue(msg, f, i) : r->GetEnumValue(msg, f);
        if (const auto* v = f->enum_type()->FindValueByNumber(n)) {
            lua_pushstring(L, v->name().c_str());
        } else {
            lua_pushnumber(L, n);
        }
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_STRING: {
        std::string s = rep ? r->GetRepeatedString(msg, f, i) : r->GetString(msg, f);
        // Covers bytes fields as well, so the length is passed to keep zero bytes.
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
        PushMessage(L, rep ? r->GetRepeatedMessage(msg, f, i) : r->GetMessage(msg, f), depth + 1);
        break;
    }
}

void PushMessage(lua_State* L, const gp::Message& msg, int depth) {
    // Bounds the depth and reserves stack slots for this level. Either failure leaves as an
    // exception, so decode raises an error here and does not return nil with a message.
    if (depth > kMaxDepth || !lua_checkstack(L, 8)) throw PbError("pb.decode: nesting too deep");
    const gp::Descriptor* d = msg.GetDescriptor();
    const gp::Reflection* r = msg.GetReflection();
    lua_createtable(L, 0, d->field_count());
    for (int i = 0; i < d->field_count(); ++i) {
        const gp::FieldDescriptor* f = d->field(i);
        if (f->is_map()) {
            // Map entries become pairs of one Lua table. A 64-bit key beyond 2^53 is a string
            // there, and scripts have to look it up as such.
            lua_newtable(L);
            int n = r->FieldSize(msg, f);
            for (int k = 0; k < n; ++k) {
                const gp::Message& e = r->GetRepeatedMessage(msg, f, k);
                // Key and value are singular fields of the entry message, hence -1 as the index.
                PushValue(L, e, f->message_type()->map_key(), -1, depth);
                PushValue(L, e, f->message_type()->map_value(), -1, depth);
                lua_rawset(L, -3);
            }
        } else if (f->is_repeated()) {
            int n = r->FieldSize(msg, f);
            lua_createtable(L, n, 0);
            for (int k = 0; k < n; ++k) {
                PushValue(L, msg, f, k, depth);
                // Protobuf counts elements from 0 and Lua from 1.
                lua_rawseti(L, -2, k + 1);
            }
        } else if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
            // Nothing has been pushed yet, so skipping the lua_setfield below keeps the stack
            // level. The missing key tells scripts that the message was absent.
            if (!r->HasField(msg, f)) continue;
            PushValue(L, msg, f, -1, depth);
        } else if (f->real_containing_oneof() && !r->HasField(msg, f)) {
            continue;  // an unset member of a oneof stays absent
        } else {
            PushValue(L, msg, f, -1, depth);
        }
        lua_setfield(L, -2, f->name().c_str());
    }
}

int Decode(lua_State* L) {
    return Guard(L, [&] {
        std::string type = CheckString(L, 1, "type name");
        std::string bytes = CheckString(L, 2, "string");
        Registry& reg = Get(L);
        const gp::Descriptor* d = reg.Message(type);
        if (!d) throw PbError("pb.decode: unknown type " + type);
        std::unique_ptr<gp::Message> msg(reg.factory->GetPrototype(d)->New());
        // The partial parse accepts missing required fields, so that these get their own message
        // below and are not reported as malformed bytes.
        if (!msg->ParsePartialFromString(bytes)) {
            lua_pushnil(L);
            lua_pushstring(L, ("pb.decode: malformed bytes for " + d->full_name()).c_str());
            return 2;
        }
        if (!msg->IsInitialized()) {
            lua_pushnil(L);
            lua_pushstring(L, ("pb.decode: " + d->full_name() + " lacks required fields: " +
                               msg->InitializationErrorString()).c_str());
            return 2;
        }
        PushMessage(L, *msg, 0);
        return 1;
    });
}

// ---- reflection ----

int Clear(lua_State* L) {
    return Guard(L, [&] {
        // With an argument the call raises an error and removes nothing, so a script that names
        // one type does not lose them all.
        if (!lua_isnoneornil(L, 1)) throw PbError("pb.clear: removing a single type is not supported; call pb.clear()");
        Get(L).Clear();
        return 0;
    });
}

// Messages are looked up before enums, and an unknown name gives a single nil. With a message
// game.Item loaded, "game.Item" gives ".game.Item", "Item" and "message".
int Type(lua_State* L) {
    return Guard(L, [&] {
        std::string name = CheckString(L, 1, "type name");
        Registry& reg = Get(L);
        if (const gp::Descriptor* d = reg.Message(name)) {
            lua_pushstring(L, ("." + d->full_name()).c_str());
            lua_pushstring(L, d->name().c_str());
            // For a map field protobuf generates a nested entry type, which would otherwise look
            // like an ordinary message.
            lua_pushstring(L, d->options().map_entry() ? "map" : "message");
            return 3;
        }
        if (const gp::EnumDescriptor* e = reg.Enum(name)) {
            lua_pushstring(L, ("." + e->full_name()).c_str());
            lua_pushstring(L, e->name().c_str());
            lua_pushstring(L, "enum");
            return 3;
        }
        lua_pushnil(L);
        return 1;
    });
}

// Iterators keep their list in a table upvalue: {name, basename, kind, name, ...} by rows.
int RowIterator(lua_State* L) {
    // The closure keeps its own position, so the arguments of the generic for are ignored. With a
    // width of 3 and 6 stored values, the calls at positions 0 and 3 return rows, and the one at 6
    // returns nothing, which ends the loop.
    int width = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    int pos = static_cast<int>(lua_tointeger(L, lua_upvalueindex(3)));
    int n = static_cast<int>(lua_objlen(L, lua_upvalueindex(1)));
    if (pos + width > n) return 0;
    for (int k = 1; k <= width; ++k) lua_rawgeti(L, lua_upvalueindex(1), pos + k);
    lua_pushinteger(L, pos + width);
    // Writes the position back into the closure, where the next call reads it; two iterators do
    // not disturb each other.
    lua_replace(L, lua_upvalueindex(3));
    return width;
}

void PushRowIterator(lua_State* L, int width) {
    // Stack: rows table.
    lua_pushinteger(L, width);
    // The start position. Together with the table and the width it becomes an upvalue of the
    // closure, which replaces all three on the stack. The rows were copied beforehand, so a load
    // or clear during the loop does not change what it yields.
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, &RowIterator, 3);
}

// Appends the type itself, then its nested messages with all that they contain, then its enums.
// `n` is the count of stored values, passed by reference through the recursion, so each type adds
// 3 and the rows follow one another without gaps.
void AddTypeRows(lua_State* L, int rows, int& n, const gp::Descriptor* d) {
    lua_pushstring(L, ("." + d->full_name()).c_str());
    lua_rawseti(L, rows, ++n);
    lua_pushstring(L, d->name().c_str());
    lua_rawseti(L, rows, ++n);
    lua_pushstring(L, d->options().map_entry() ? "map" : "message");
    lua_rawseti(L, rows, ++n);
    for (int i = 0; i < d->nested_type_count(); ++i) AddTypeRows(L, rows, n, d->nested_type(i));
    for (int i = 0; i < d->enum_type_count(); ++i) {
        const gp::EnumDescriptor* e = d->enum_type(i);
        lua_pushstring(L, ("." + e->full_name()).c_str());
        lua_rawseti(L, rows, ++n);
        lua_pushstring(L, e->name().c_str());
        lua_rawseti(L, rows, ++n);
        lua_pushstring(L, "enum");
        lua_rawseti(L, rows, ++n);
    }
}

int Types(lua_State* L) {
    return Guard(L, [&] {
        Registry& reg = Get(L);
        lua_newtable(L);
        int rows = lua_gettop(L);
        int n = 0;
        // With nothing loaded the table stays empty, and the iterator ends at its first call
        // because 0 + 3 > 0.
        if (reg.pool) {
            for (const auto& proto : reg.files) {
                // The stored files are raw descriptions; the full names come from the descriptors
                // that the pool has built from them.
                const gp::FileDescriptor* file = reg.pool->FindFileByName(proto.name());
                if (!file) continue;
                for (int i = 0; i < file->message_type_count(); ++i) AddTypeRows(L, rows, n, file->message_type(i));
                for (int i = 0; i < file->enum_type_count(); ++i) {
                    const gp::EnumDescriptor* e = file->enum_type(i);
                    lua_pushstring(L, ("." + e->full_name()).c_str());
                    lua_rawseti(L, rows, ++n);
                    lua_pushstring(L, e->name().c_str());
                    lua_rawseti(L, rows, ++n);
                    lua_pushstring(L, "enum");
                    lua_rawseti(L, rows, ++n);
                }
            }
        }
        PushRowIterator(L, 3);
        return 1;
    });
}

// Messages and enums are given by full name with a leading dot, in the form pb.type returns;
// scalars by their keyword in the proto language, such as "int32".
std::string FieldTypeName(const gp::FieldDescriptor* f) {
    if (f->type() == gp::FieldDescriptor::TYPE_MESSAGE || f->type() == gp::FieldDescriptor::TYPE_GROUP)
        return "." + f->message_type()->full_name();
    if (f->type() == gp::FieldDescriptor::TYPE_ENUM) return "." + f->enum_type()->full_name();
    return f->type_name();
}

// Pushes one value in the form decode would give: enums by name, and 64-bit integers beyond 2^53
// as strings.
void PushDefault(lua_State* L, const gp::FieldDescriptor* f) {
    switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32: lua_pushnumber(L, f->default_value_int32()); break;
    case gp::FieldDescriptor::CPPTYPE_INT64: PushInt64(L, f->default_value_int64()); break;
    case gp::FieldDescriptor::CPPTYPE_UINT32: lua_pushnumber(L, f->default_value_uint32()); break;
    case gp::FieldDescriptor::CPPTYPE_UINT64: PushUInt64(L, f->default_value_uint64()); break;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE: lua_pushnumber(L, f->default_value_double()); break;
    case gp::FieldDescriptor::CPPTYPE_FLOAT: lua_pushnumber(L, f->default_value_float()); break;
    case gp::FieldDescriptor::CPPTYPE_BOOL: lua_pushboolean(L, f->default_value_bool() ? 1 : 0); break;
    case gp::FieldDescriptor::CPPTYPE_ENUM: lua_pushstring(L, f->default_value_enum()->name().c_str()); break;
    case gp::FieldDescriptor::CPPTYPE_STRING: {
        const std::string& s = f->default_value_string();
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    // Message fields have no default, so false fills the place.
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: lua_pushboolean(L, 0); break;
    }
}

// Stores five values per field in declaration order. A packed repeated int32 field "ids" with
// number 4 gives "ids", 4, "int32", false, "packed".
int Fields(lua_State* L) {
    return Guard(L, [&] {
        std::string name = CheckString(L, 1, "type name");
        const gp::Descriptor* d = Get(L).Message(name);
        if (!d) throw PbError("pb.fields: unknown type " + name);
        lua_newtable(L);
        int rows = lua_gettop(L);
        int n = 0;
        for (int i = 0; i < d->field_count(); ++i) {
            const gp::FieldDescriptor* f = d->field(i);
            lua_pushstring(L, f->name().c_str());
            lua_rawseti(L, rows, ++n);
            lua_pushnumber(L, f->number());
            lua_rawseti(L, rows, ++n);
            lua_pushstring(L, FieldTypeName(f).c_str());
            lua_rawseti(L, rows, ++n);
            // True just for a default written in the proto file, not for the implied zero. A bool
            // field with a written default of false thus looks the same as one without.
            if (f->has_default_value()) {
                PushDefault(L, f);
            } else {
                lua_pushboolean(L, 0);  // no default given (a hole would end the row early)
            }
            lua_rawseti(L, rows, ++n);
            // Map fields are repeated too and show up as "repeated"; their type name leads to the
            // entry type, which pb.type reports as "map".
            const char* label = f->is_repeated() ? (f->is_packed() ? "packed" : "repeated")
                                                 : (f->is_required() ? "required" : "optional");
            lua_pushstring(L, label);
            lua_rawseti(L, rows, ++n);
        }
        PushRowIterator(L, 5);
        return 1;
    });
}

// The type of the second argument sets the direction: a name gives its number, a number its name.
// An unknown enum raises an error, whereas an unknown key gives nil.
int Enum(lua_State* L) {
    return Guard(L, [&] {
        std::string name = CheckString(L, 1, "type name");
        const gp::EnumDescriptor* e = Get(L).Enum(name);
        if (!e) throw PbError("pb.enum: unknown enum " + name);
        if (lua_type(L, 2) == LUA_TSTRING) {
            if (const auto* v = e->FindValueByName(lua_tostring(L, 2))) {
                lua_pushnumber(L, v->number());
                return 1;
            }
        } else if (lua_type(L, 2) == LUA_TNUMBER) {
            lua_Number n = lua_tonumber(L, 2);
            // The range is tested before the cast to int, which is undefined for doubles that do
            // not fit. A fraction, NaN or a number out of range ends in nil, like an unknown one.
            if (n == std::floor(n) && n >= INT32_MIN && n <= INT32_MAX) {
                if (const auto* v = e->FindValueByNumber(static_cast<int>(n))) {
                    lua_pushstring(L, v->name().c_str());
                    return 1;
                }
            }
        } else {
            throw PbError("pb.enum: bad argument #2 (name or number expected)");
        }
        lua_pushnil(L);
        return 1;
    });
}

}  // namespace

int OpenPb(lua_State* L) {
    // Sets up this state's types when the module is opened; the later calls of Get find them.
    Get(L);
    static const luaL_Reg functions[] = {
        {"load", &Load},     {"loadfile", &LoadFile}, {"encode", &Encode}, {"decode", &Decode},
        {"clear", &Clear},   {"type", &Type},         {"types", &Types},   {"fields", &Fields},
        {"enum", &Enum},     {nullptr, nullptr},
    };
    lua_newtable(L);
    // With a null name, luaL_register fills the table on top of the stack and creates no global,
    // so scripts get the module through the returned table.
    luaL_register(L, nullptr, functions);
    return 1;
}

}  // namespace lua::libs
