// The scripts' "pb" module decoding bytes that come from outside (server messages), and
// loading descriptor sets: both must fail with a clear error, never crash.

#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lua/Libraries.h"
#include "lua/State.h"

namespace {

// A message with every kind of field, itself nested.
std::string DescriptorSet() {
    google::protobuf::FileDescriptorSet set;
    auto* file = set.add_file();
    file->set_name("fuzz.proto");
    file->set_package("fuzz");
    file->set_syntax("proto3");
    auto* e = file->add_enum_type();
    e->set_name("Kind");
    // No number is set, so it reads as 0, which proto3 requires of an enum's first value.
    e->add_value()->set_name("ZERO");
    auto* m = file->add_message_type();
    m->set_name("All");
    using F = google::protobuf::FieldDescriptorProto;
    int number = 0;
    auto add = [&](const char* name, F::Type type, F::Label label, const char* typeName = nullptr) {
        auto* f = m->add_field();
        f->set_name(name);
        // Incremented before use because field numbers start at 1: "i32" gets 1 and "children",
        // the last added, gets 12. Reordering the add calls changes the wire numbers, and with
        // them what saved inputs decode to.
        f->set_number(++number);
        f->set_type(type);
        f->set_label(label);
        if (typeName) f->set_type_name(typeName);
    };
    add("i32", F::TYPE_INT32, F::LABEL_OPTIONAL);
    add("s64", F::TYPE_SINT64, F::LABEL_OPTIONAL);
    add("u64", F::TYPE_UINT64, F::LABEL_OPTIONAL);
    add("f", F::TYPE_FLOAT, F::LABEL_OPTIONAL);
    add("d", F::TYPE_DOUBLE, F::LABEL_OPTIONAL);
    add("b", F::TYPE_BOOL, F::LABEL_OPTIONAL);
    add("s", F::TYPE_STRING, F::LABEL_OPTIONAL);
    add("raw", F::TYPE_BYTES, F::LABEL_OPTIONAL);
    add("kind", F::TYPE_ENUM, F::LABEL_OPTIONAL, ".fuzz.Kind");
    add("list", F::TYPE_INT32, F::LABEL_REPEATED);
    // The type refers to itself, so the input decides how deep the decoder has to nest.
    add("child", F::TYPE_MESSAGE, F::LABEL_OPTIONAL, ".fuzz.All");
    add("children", F::TYPE_MESSAGE, F::LABEL_REPEATED, ".fuzz.All");
    return set.SerializeAsString();
}

lua::State& State() {
    static lua::State state;
    // Runs once, on the first input, and in this order: the module is preloaded before require
    // asks for it, and the schema is loaded before Decode names fuzz.All. Later inputs share this
    // state.
    static bool ready = [] {
        state.Preload("pb", &lua::libs::OpenPb);
        state.DoString("pb = require 'pb'", "=fuzz");
        state.GetFunction("pb.load").Call(DescriptorSet());
        // What decodes is encoded again, so the encoder also meets values taken from the input; a
        // nil result skips it.
        state.DoString("function Decode(b) local t = pb.decode('fuzz.All', b) if t then pb.encode('fuzz.All', t) end end",
                       "=fuzz");
        return true;
    }();
    static_cast<void>(ready);
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lua::State& state = State();
    try {
        state.GetFunction("Decode").Call(bytes);
    } catch (const LuaException&) {
    }
    // 0x0a is the tag of field 1 with wire type 2, (1 << 3) | 2 = 10, which is how a set's first
    // file entry begins. The scratch state lasts for this input only, so the shared one never
    // loads fuzzed descriptors.
    if (size > 0 && data[0] == 0x0a) {  // looks like a descriptor set: load it into a scratch state
        lua::State scratch;
        scratch.Preload("pb", &lua::libs::OpenPb);
        try {
            scratch.DoString("pb = require 'pb'", "=fuzz");
            scratch.GetFunction("pb.load").Call(bytes);
        } catch (const LuaException&) {
        }
    }
    return 0;
}
