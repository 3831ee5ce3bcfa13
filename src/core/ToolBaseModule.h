#pragma once
// The module base that keeps the scripts' event registry: handler ids (texts of the scripts'
// own choosing) registered under event types (texts), and the dispatch of an event to every
// id registered under its type, one call per id. A dispatch can run script code that registers
// or removes ids; such changes are held back and applied when the dispatch ends (removals
// first, then registrations). Main thread only.

#include <map>
#include <string>
#include <vector>

#include "core/IGameModule.h"
#include "core/YarrowhallDelegates.h"

class ToolBaseModule : public Corlanix::IGameModule {
public:
    using TypeMap = std::map<std::string, std::vector<std::string>>;

    // The module operations; subclasses override them.
    std::string Name() const override { return std::string(); }
    bool Initialize(Corlanix::IGameModuleManager& owner) override;
    void OnRelease() override {}
    void OnUpdate(float deltaTime, float uncaleTime) override;

    // Outside a dispatch: appends id to the list of type (warns and adds nothing when it is
    // already there). During a dispatch: held back until the dispatch ends.
    void RegisterOperationType(const std::string& type, const std::string& id);
    // Outside a dispatch: removes id from the list of type (warns when it is not there). During
    // a dispatch: held back until the dispatch ends.
    void RemoveOperationType(const std::string& type, const std::string& id);

    // Calls the delegate once for every id registered under type (ids counted when the dispatch
    // begins), with the argument. Nothing when the delegate has no handler or the type was never
    // seen. Whether it ends normally or with an error, the held-back changes are applied; the
    // error then passes on and the ids after the failing one get no call.
    void Execute(const YarrowhallDelegates::NullDelegate& handler, const std::string& type);
    void Execute(const YarrowhallDelegates::FloatDelegate& handler, const std::string& type, float argument);
    void Execute(const YarrowhallDelegates::StringDelegate& handler, const std::string& type, const std::string& argument);
    void Execute(const YarrowhallDelegates::ObjectDelegate& handler, const std::string& type, const ScriptObject& argument);

    // Applies the held-back changes: removals, then registrations.
    void ClearOperation();

    const TypeMap& registerTypeMap() const { return registerTypeMap_; }
    const TypeMap& tempRegisterMap() const { return tempRegisterMap_; }
    const TypeMap& tempDelMap() const { return tempDelMap_; }
    bool isExecute() const { return isExecute_; }

private:
    template <class Call>
    void Dispatch(bool hasHandler, const std::string& type, Call&& call);

    TypeMap registerTypeMap_;
    TypeMap tempRegisterMap_;
    TypeMap tempDelMap_;
    bool isExecute_ = false;
};
