#pragma once
// A Java class of our Java side written as a table of declared methods, static fields and a
// constructor without arguments, the way a class file declares them. A call is matched by name,
// number of arguments, each argument's type (JavaType; null fits every reference type) and,
// when the caller names one, the result type; anything else throws "java.lang.NoSuchMethodError"
// with "<class>.<method>" as its message, an unknown field "java.lang.NoSuchFieldError", a class
// without the constructor NoSuchMethodError "<init>". The same name may be declared with several
// parameter lists (overloads).
//
// Objects made by New (or handed out by the class's methods through MakeObject) are
// JavaClassDef::Instance objects: their instance calls go to the class's instance table with
// the object as `self`.
//
// Declarations are made before the class is registered; afterwards the table is only read, so
// any thread may call. Method bodies guard their own state.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "java/Java.h"

namespace java {

class JavaClassDef : public JavaClass, public std::enable_shared_from_this<JavaClassDef> {
public:
    using Args = std::span<const JavaValue>;
    using StaticFn = std::function<JavaValue(Args)>;
    using InstanceFn = std::function<JavaValue(JavaObject& self, Args)>;
    using FieldFn = std::function<JavaValue()>;

    explicit JavaClassDef(std::string name);
    const std::string& name() const { return name_; }

    JavaClassDef& Static(std::string method, std::vector<JavaType> params, JavaType result, StaticFn fn);
    JavaClassDef& Method(std::string method, std::vector<JavaType> params, JavaType result, InstanceFn fn);
    JavaClassDef& Field(std::string field, FieldFn fn);
    // The constructor without arguments; `init` may set up the new object's state.
    JavaClassDef& Constructor(std::function<void(JavaObject&)> init = {});

    // A new object of this class (for methods that hand one out), whether or not a constructor
    // is declared.
    JavaObjectPtr MakeObject();

    JavaValue CallStatic(std::string_view method, Args args) override;
    void Verify(bool isStatic, std::string_view method, Args args, std::optional<JavaType> result) const override;
    JavaValue GetStatic(std::string_view field) override;
    JavaObjectPtr New() override;

    // An object of this class; the state a class keeps per object lives in `state`.
    class Instance final : public JavaObject {
    public:
        Instance(std::shared_ptr<JavaClassDef> cls);
        JavaValue Call(std::string_view method, Args args) override;
        void Verify(std::string_view method, Args args, std::optional<JavaType> result) const override;
        std::shared_ptr<void> state;

    private:
        std::shared_ptr<JavaClassDef> class_;
    };

    // The argument at i as T (the table has checked the types; null reads as T{} for texts).
    template <class T>
    static T Arg(Args args, std::size_t i) {
        if (const T* v = std::get_if<T>(&args[i])) return *v;
        return T{};
    }

private:
    struct Entry {
        std::vector<JavaType> params;
        JavaType result;
        StaticFn staticFn;
        InstanceFn instanceFn;
    };
    const Entry* Find(bool isStatic, std::string_view method, Args args, std::optional<JavaType> result) const;
    [[noreturn]] void NoSuchMethod(std::string_view method) const;

    std::string name_;
    std::unordered_map<std::string, std::vector<Entry>> statics_;
    std::unordered_map<std::string, std::vector<Entry>> methods_;
    std::unordered_map<std::string, FieldFn> fields_;
    bool hasConstructor_ = false;
    std::function<void(JavaObject&)> init_;
};

}  // namespace java
