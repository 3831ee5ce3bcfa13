/*
 * Turns a component's template fields into language entries and switches the game objects they
 * refer to on and off. Deserialize fills listData with targets resolved in the template,
 * RemapReferences then points those targets at the objects of an instance, and Start and Update
 * hand the stored language to ApplyLanguage. Targets are held weakly, so every step asks
 * targetObject() again and passes over objects that have gone. curLanguage remembers the last
 * language applied, which lets Update do nothing until the stored one changes.
 */
#include "core/MultiLanguageChildUtil.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/MultiLanguageUtil.h"
#include "core/PersistentDataMgr.h"
#include "engine/Assets.h"
#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"

namespace {

std::vector<std::string> TextList(const nlohmann::json& fields, const char* name, engine::TemplateContext& context) {
    std::vector<std::string> out;
    auto it = fields.find(name);
    if (it == fields.end() || it->is_null()) return out;
    if (!it->is_array()) throw engine::ResourceError(context.source(), context.location() + "/" + name + ": expected an array");
    for (const auto& v : *it) {
        if (!v.is_string()) throw engine::ResourceError(context.source(), context.location() + "/" + name + ": expected texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::string Text(const nlohmann::json& object, const char* name, const std::string& where, engine::TemplateContext& context) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw engine::ResourceError(context.source(), where + "/" + name + ": expected a text");
    return it->get<std::string>();
}

}  // namespace

// Both tests count: the weak reference tells whether the memory still exists, while IsDestroyed
// catches an object that someone still owns although it has been destroyed. The raw pointer is
// handed out after both pass.
engine::GameObject* MultiLanguageChildUtil::LanguageObjectList::targetObject() const {
    auto alive = targetRef_.lock();
    if (!alive || alive->IsDestroyed()) return nullptr;
    return target_;
}

void MultiLanguageChildUtil::LanguageObjectList::set_targetObject(engine::GameObject* go) {
    target_ = go;
    // With nullptr the weak reference is left empty, so targetObject() later answers nullptr
    // without looking at target_.
    targetRef_ = go ? go->weak_from_this() : std::weak_ptr<engine::Object>();
}

void MultiLanguageChildUtil::RegisterComponent() { engine::ComponentFactory::Register<MultiLanguageChildUtil>(kTypeName); }

void MultiLanguageChildUtil::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (!fields.is_object()) return;
    // Clearing first makes a repeated call replace the entries instead of adding to them. A
    // missing listData therefore leaves no entries, whereas a missing isUpdate keeps its present
    // value.
    listData.clear();
    if (auto list = fields.find("listData"); list != fields.end() && !list->is_null()) {
        if (!list->is_array()) throw engine::ResourceError(context.source(), context.location() + "/listData: expected an array");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const nlohmann::json& entry = (*list)[i];
            const std::string where = context.location() + "/listData/" + std::to_string(i);
            if (!entry.is_object()) throw engine::ResourceError(context.source(), where + ": expected an object");
            ObjectList item;
            item.name = Text(entry, "name", where, context);
            if (auto data = entry.find("langObjectData"); data != entry.end() && !data->is_null()) {
                if (!data->is_array()) throw engine::ResourceError(context.source(), where + "/langObjectData: expected an array");
                for (std::size_t k = 0; k < data->size(); ++k) {
                    const nlohmann::json& target = (*data)[k];
                    const std::string at = where + "/langObjectData/" + std::to_string(k);
                    if (!target.is_object()) throw engine::ResourceError(context.source(), at + ": expected an object");
                    LanguageObjectList lang;
                    lang.lang = Text(target, "lang", at, context);
                    if (auto ref = target.find("targetObject"); ref != target.end()) lang.set_targetObject(context.ResolveObject(*ref));
                    item.langObjectData.push_back(std::move(lang));
                }
            }
            listData.push_back(std::move(item));
        }
    }
    if (auto flag = fields.find("isUpdate"); flag != fields.end() && !flag->is_null()) {
        if (!flag->is_boolean()) throw engine::ResourceError(context.source(), context.location() + "/isUpdate: expected a boolean");
        isUpdate = flag->get<bool>();
    }
    mCommonSupLang = TextList(fields, "mCommonSupLang", context);
    nameList = TextList(fields, "nameList", context);
    allObjNameList = TextList(fields, "allObjNameList", context);
}

void MultiLanguageChildUtil::RemapReferences(const engine::InstanceMap& map) {
    for (auto& entry : listData) {
        for (auto& lang : entry.langObjectData) {
            // A target that is null or gone is left as it is; map.Map sees live objects only.
            if (engine::GameObject* target = lang.targetObject()) lang.set_targetObject(map.Map(target));
        }
    }
}

bool MultiLanguageChildUtil::CheckDuplicated() const {
    std::set<std::string> names;
    for (const auto& entry : listData) {
        // The insertion fails at the first name already seen. Entries without a name hold an empty
        // text, so two of them count as duplicates.
        if (!names.insert(entry.name).second) return true;
    }
    return false;
}

std::string MultiLanguageChildUtil::StoredLanguage() {
    return PersistentDataMgr::GetString(MultiLanguageUtil::SELECT_LANGUAGE_KEY, MultiLanguageUtil::DEFAULT_LANGUAGE);
}

void MultiLanguageChildUtil::Start() { ApplyLanguage(StoredLanguage()); }

void MultiLanguageChildUtil::Update() {
    if (!isUpdate) return;
    std::string language = StoredLanguage();
    if (language != curLanguage) ApplyLanguage(language);
}

void MultiLanguageChildUtil::ApplyLanguage(const std::string& language) {
    // Recorded before any object is touched and even if no target matches, so Update does not
    // repeat the work in each frame for a language that has no targets.
    curLanguage = language;
    for (const auto& entry : listData) {
        for (const auto& lang : entry.langObjectData) {
            engine::GameObject* target = lang.targetObject();
            // Everything active in the entry goes off first, the matching target included, and the
            // next loop turns one back on. If no lang matches, the whole entry stays hidden.
            if (target != nullptr && target->activeSelf()) target->SetActive(false);
        }
        for (const auto& lang : entry.langObjectData) {
            engine::GameObject* target = lang.targetObject();
            if (target != nullptr && lang.lang == language) {
                target->SetActive(true);
                // The first live match wins: with targets "en", "de", "de" and language "de", the
                // third stays off unless the second is gone.
                break;
            }
        }
    }
}
