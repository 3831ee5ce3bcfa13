/*
 * Binds the two language classes to a Lua state, so that scripts call the static functions under
 * the names given here and read label data through properties. The label data type is bound as
 * well because ReadLanguageLabelInfo hands such an object to the script. Its two properties have a
 * getter only and build a new value on every read, so changing a result leaves the cached labels
 * as they are.
 */
#include "core/MultiLanguageUtil_lua.h"

#include <map>
#include <string>
#include <vector>

#include "core/MultiLanguageUtil.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "lua/State.h"

void BindMultiLanguageUtil(lua::State& state) {
    lua::Class<YarrowhallLabelLanguageData>(state, "YarrowhallLabelLanguageData")
        .Property("language", [](YarrowhallLabelLanguageData& d) { return d.language; })
        .Property("allLabelData", [](YarrowhallLabelLanguageData& d) {
            // Copies the nested hash maps into ordered ones, so each read walks all labels of the
            // language and yields them sorted by key. A script that needs several templates should
            // keep the result.
            std::map<std::string, std::map<std::string, std::string>> all;
            for (const auto& [key, labels] : d.allLabelData) all[key] = {labels.begin(), labels.end()};
            return all;
        });
    lua::Class<MultiLanguageUtil>(state, "MultiLanguageUtil")
        .StaticProperty("DEFAULT_LANGUAGE", [] { return std::string(MultiLanguageUtil::DEFAULT_LANGUAGE); })
        .StaticProperty("SELECT_LANGUAGE_KEY", [] { return std::string(MultiLanguageUtil::SELECT_LANGUAGE_KEY); })
        .Static<&MultiLanguageUtil::GetSystemLanguageShort>("GetSystemLanguageShort")
        .Static<&MultiLanguageUtil::FindLanguageShort>("FindLanguageShort")
        .Static<&MultiLanguageUtil::GetPlayerLanguageShort>("GetPlayerLanguageShort")
        .Static<&MultiLanguageUtil::GetSupportLanguage>("GetSupportLanguage")
        .Static<&MultiLanguageUtil::GetCommonLanguage>("GetCommonLanguage")
        .Static<&MultiLanguageUtil::GetCSLocalizableText>("GetCSLocalizableText")
        .Static<&MultiLanguageUtil::ReadLanguageLabelInfo>("ReadLanguageLabelInfo")
        .Static<&MultiLanguageUtil::ReadLanguageLabelInfo_Theme>("ReadLanguageLabelInfo_Theme")
        .Static<&MultiLanguageUtil::FindLableInfoByPath>("FindLableInfoByPath")
        .Static("ChangeGameObjectLanuage", [](const std::string& path, engine::GameObject* go, const std::string& language) {
            return MultiLanguageUtil::ChangeGameObjectLanuage(path, go, language);
        });
}
