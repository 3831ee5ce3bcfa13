#include "java/JavaClassDef.h"

namespace java {

JavaClassDef::JavaClassDef(std::string name) : name_(std::move(name)) {}

JavaClassDef& JavaClassDef::Static(std::string method, std::vector<JavaType> params, JavaType result, StaticFn fn) {
    statics_[std::move(method)].push_back(Entry{std::move(params), result, std::move(fn), {}});
    return *this;
}

JavaClassDef& JavaClassDef::Method(std::string method, std::vector<JavaType> params, JavaType result, InstanceFn fn) {
    methods_[std::move(method)].push_back(Entry{std::move(params), result, {}, std::move(fn)});
    return *this;
}

JavaClassDef& JavaClassDef::Field(std::string field, FieldFn fn) {
    fields_[std::move(field)] = std::move(fn);
    return *this;
}

JavaClassDef& JavaClassDef::Constructor(std::function<void(JavaObject&)> init) {
    hasConstructor_ = true;
    init_ = std::move(init);
    return *this;
}

const JavaClassDef::Entry* JavaClassDef::Find(bool isStatic, std::string_view method, Args args,
                                              std::optional<JavaType> result) const {
    const auto& table = isStatic ? statics_ : methods_;
    auto it = table.find(std::string(method));
    if (it == table.end()) return nullptr;
    for (const Entry& e : it->second) {
        if (e.params.size() != args.size()) continue;
        if (result && *result != e.result) continue;
        bool fits = true;
        for (std::size_t i = 0; i < args.size() && fits; ++i) fits = java::Fits(args[i], e.params[i]);
        if (fits) return &e;
    }
    return nullptr;
}

void JavaClassDef::NoSuchMethod(std::string_view method) const {
    throw JavaException("java.lang.NoSuchMethodError", name_ + "." + std::string(method));
}

void JavaClassDef::Verify(bool isStatic, std::string_view method, Args args, std::optional<JavaType> result) const {
    if (!Find(isStatic, method, args, result)) NoSuchMethod(method);
}

JavaValue JavaClassDef::CallStatic(std::string_view method, Args args) {
    const Entry* e = Find(true, method, args, std::nullopt);
    if (!e) NoSuchMethod(method);
    return e->staticFn(args);
}

JavaValue JavaClassDef::GetStatic(std::string_view field) {
    auto it = fields_.find(std::string(field));
    if (it == fields_.end()) throw JavaException("java.lang.NoSuchFieldError", name_ + "." + std::string(field));
    return it->second();
}

JavaObjectPtr JavaClassDef::MakeObject() {
    auto object = std::make_shared<Instance>(shared_from_this());
    if (init_) init_(*object);
    return object;
}

JavaObjectPtr JavaClassDef::New() {
    if (!hasConstructor_) NoSuchMethod("<init>");
    return MakeObject();
}

JavaClassDef::Instance::Instance(std::shared_ptr<JavaClassDef> cls) : JavaObject(cls->name()), class_(std::move(cls)) {}

JavaValue JavaClassDef::Instance::Call(std::string_view method, Args args) {
    const Entry* e = class_->Find(false, method, args, std::nullopt);
    if (!e) class_->NoSuchMethod(method);
    return e->instanceFn(*this, args);
}

void JavaClassDef::Instance::Verify(std::string_view method, Args args, std::optional<JavaType> result) const {
    class_->Verify(false, method, args, result);
}

}  // namespace java
