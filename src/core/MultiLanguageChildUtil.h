#pragma once
// Shows, among several children, the one made for the player's language: for every entry of
// listData the target object whose lang equals the stored "SelectLanguage" (default "en") is
// activated and the entry's other targets are deactivated. Applied when the component starts
// and, with isUpdate set, in every frame in which the stored language differs from the one
// applied last. Main thread only.
//
// Template fields: {"listData": [{"name": "Title", "langObjectData": [{"lang": "en",
// "targetObject": {"$ref": "Title/En"}}, ...]}, ...], "isUpdate": true, "mCommonSupLang": [...],
// "nameList": [...], "allObjNameList": [...]} (the last three serve the template editor only).

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Template.h"

class MultiLanguageChildUtil : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    struct LanguageObjectList {
        std::string lang;
        // The target while it lives (nullptr once destroyed or when none).
        engine::GameObject* targetObject() const;
        void set_targetObject(engine::GameObject* go);

    private:
        engine::GameObject* target_ = nullptr;
        std::weak_ptr<engine::Object> targetRef_;
    };
    struct ObjectList {
        std::string name;
        std::vector<LanguageObjectList> langObjectData;
    };
    // Orders entries by name.
    struct ObjectListComparer {
        bool operator()(const ObjectList& a, const ObjectList& b) const { return a.name < b.name; }
    };

    static constexpr const char* kTypeName = "MultiLanguageChildUtil";
    // Registers the component type with the engine's factory (templates name it by kTypeName).
    static void RegisterComponent();

    MultiLanguageChildUtil() = default;
    MultiLanguageChildUtil(const MultiLanguageChildUtil&) = default;
    std::string TypeName() const override { return kTypeName; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    // Whether two entries share a name (a check of the template editor).
    bool CheckDuplicated() const;

    std::vector<ObjectList> listData;
    std::string curLanguage;
    bool isUpdate = false;
    std::vector<std::string> mCommonSupLang;
    std::vector<std::string> nameList;
    std::vector<std::string> allObjNameList;

protected:
    void Start() override;
    void Update() override;

private:
    void ApplyLanguage(const std::string& language);
    static std::string StoredLanguage();
};
