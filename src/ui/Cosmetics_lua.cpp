// The cosmetics for the scripts: SetName and ChangeSprAnimationAltas, and their sprite fields.

#include <string>

#include "lua/Class.h"
#include "ui/Cosmetics.h"
#include "ui/PlayerBagIconManager.h"
#include "ui/UITools_lua.h"
#include "widgets/SkeletonWidget.h"

// Each script method forwards to the C++ object of the same purpose, so the rules for names,
// pending downloads and references stay in the cosmetic classes. Scripts reach neither Reset nor
// StartLoadBundle through these bindings.
void BindCosmeticsLua(lua::State& state) {
    lua::Class<HeadFrame, engine::Component>(state, "HeadFrame")
        .Method("SetName", [](HeadFrame& c, const std::string& name) { c.SetName(name); })
        .Method("ChangeSprAnimationAltas", [](HeadFrame& c) { c.ChangeSprAnimationAltas(); })
        .Property("bgSprite", [](HeadFrame& c) { return c.bgSprite(); }, [](HeadFrame& c, uikit::UISprite* s) { c.set_bgSprite(s); });
    // Here `bgSprite` is the game object carrying the sprite, whereas on HeadFrame the property of
    // that name is the sprite itself. Scripts cannot pass one for the other.
    lua::Class<BannerEffect, engine::Component>(state, "BannerEffect")
        .Method("SetName", [](BannerEffect& c, const std::string& name) { c.SetName(name); })
        .Method("ChangeSprAnimationAltas", [](BannerEffect& c) { c.ChangeSprAnimationAltas(); })
        .Property("bgSprite", [](BannerEffect& c) { return c.bgSprite(); }, [](BannerEffect& c, engine::GameObject* o) { c.set_bgSprite(o); });
    // Kept in a variable, unlike the bindings above, so that the loop below can add its properties
    // to the same class.
    auto bubble = lua::Class<ChatBubble, engine::Component>(state, "ChatBubble");
    bubble.Method("SetName", [](ChatBubble& c, const std::string& name) { c.SetName(name); });
    const std::pair<const char*, ChatBubble::Part> parts[] = {{"leftTopSprite", ChatBubble::LeftTop},
                                                               {"rightTopSprite", ChatBubble::RightTop},
                                                               {"leftBottomSprite", ChatBubble::LeftBottom},
                                                               {"rightBottomSprite", ChatBubble::RightBottom},
                                                               {"bgSprite", ChatBubble::Background}};
    for (const auto& [name, part] : parts) {
        // Each pair of accessors captures its own copy of the part, because they are called long
        // after the loop and the local table are gone.
        const ChatBubble::Part p = part;
        bubble.Property(name, [p](ChatBubble& c) { return c.sprite(p); }, [p](ChatBubble& c, uikit::UISprite* s) { c.set_sprite(p, s); });
    }

    using B = PlayerBagIconManager;
    lua::Class<B, engine::Component>(state, "PlayerBagIconManager")
        .Method("SetIconName", [](B& b, const std::string& name) { b.SetIconName(name); })
        // The table carries the text entries "ticket_json" and "icon_name".
        .Method("SetIconData", [](B& b, const lua::Table& table) {
            B::IconData data;
            // Both entries are optional: a table with only "icon_name" leaves `ticket_json` as a
            // new IconData has it, and the data is still passed on.
            if (table.Has("ticket_json")) data.ticket_json = table.Get<std::string>("ticket_json");
            if (table.Has("icon_name")) data.icon_name = table.Get<std::string>("icon_name");
            b.SetIconData(data);
        })
        .Method("ChangeDepth", [](B& b, int depth) { b.ChangeDepth(depth); })
        .Property<&B::mDepth>("mDepth");
}
