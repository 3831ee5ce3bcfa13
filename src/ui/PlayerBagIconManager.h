#pragma once
// A bag item's icon: one of the sprites of its own template's atlases, a picture downloaded by
// address, or a ticket with a value and a game type.
//
// Its parts are direct children of its object: sprites whose atlases hold the icons, and the
// children found by the paths "Icon_betticket/ValueLabel", "Icon_betticket/TypeLabel",
// "Icon_betticket", "Icon_LuckyScratch/ValueLabel", "Icon_LuckyScratch", "Icon_CommonTicket",
// "Icon_CommonTicket/Tip" and "Texture" (the picture widget). It initialises when it starts or
// at the first SetIconName / SetIconData: the sprites of the direct children take depth mDepth
// (5 at creation), the picture widget too, the labels and the tip mDepth + 1.
//
// SetIconName(name): every direct child hidden, then an "http://" or "https://" address is a
// picture: shown in "Texture" once the texture download manager has it (at once when cached,
// else after a foreground download); any other name shows the child whose atlas holds it (a
// name no atlas holds, or an empty one, shows nothing). The icon owns at most one downloaded
// picture and destroys it when it is replaced, when a new icon is set and when it ends; a
// picture that does not decode, or that has no widget to go to, is destroyed at once.
//
// SetIconData(data): with an empty ticket the icon name alone; otherwise the ticket JSON
// ({"type": "...", "value": "..."}) chooses the ticket (type "-2" the lucky-scratch ticket,
// "17" and "18" the common ticket, any other the bet ticket), the labels' texts and colours in
// the stored language ("SelectLanguage"; "pt" writes "," for "."). Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "uikit/Widgets.h"

// The ticket JSON object.
struct TicketInfoData {
    std::string type;
    std::string value;
};

// Declared for the scripts' data and never filled.
struct TicketInfo {
    std::vector<TicketInfoData> datas;
};

class PlayerBagIconManager : public engine::GameBehaviour {
public:
    // The two text entries of the scripts' table.
    struct IconData {
        std::string ticket_json;
        std::string icon_name;
    };

    std::string TypeName() const override { return "PlayerBagIconManager"; }
    // A copy starts uninitialised and finds its parts when it starts.
    std::shared_ptr<engine::Component> Clone() const override;

    int mDepth = 5;
    // Declared; nothing fills it.
    std::vector<engine::GameObject*> childList;
    bool isInit() const { return isInit_; }

    void SetIconName(const std::string& name);
    // Ticket JSON that is not an object with the text fields "type" and "value" is logged as
    // an error and shows nothing.
    void SetIconData(const IconData& data);
    // The sprites and picture widgets of every direct child take `depth`, the labels and the
    // tip `depth` + 1; mDepth stays.
    void ChangeDepth(int depth);
    // The completion listener of the texture downloads.
    void StartLoadTexture(const std::string& url, bool success);

    const std::string& pendingLoadPath() const { return _pendingLoadPath; }
    const std::shared_ptr<engine::Texture2D>& loadedTexture() const { return _loadedTexture; }
    // Sprite name -> the direct child whose atlas holds it.
    const std::map<std::string, engine::GameObject*>& spriteDic() const { return spriteDic_; }

    // The largest picture file read.
    static constexpr std::uintmax_t kMaxPictureBytes = 32u * 1024u * 1024u;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Init();
    void ReleaseTexture();
    void HideChildren();
    void ApplyTicketStyle(const std::string& type, const std::string& language, const std::string& iconName);

    bool isInit_ = false;
    std::map<std::string, engine::GameObject*> spriteDic_;
    std::weak_ptr<uikit::UILabel> valueLabel_;
    std::weak_ptr<uikit::UILabel> typeLabel_;
    std::weak_ptr<uikit::UISprite> betTicketSpr_;
    std::weak_ptr<uikit::UILabel> luckyScratchValueLabel_;
    std::weak_ptr<uikit::UISprite> luckyScratchSpr_;
    std::weak_ptr<uikit::UISprite> commonTicketSpr_;
    std::weak_ptr<uikit::UISprite> commonTicketTip_;
    std::weak_ptr<uikit::UITexture> tex_;
    std::string _pendingLoadPath;
    std::shared_ptr<engine::Texture2D> _loadedTexture;
    std::uint64_t listener_ = 0;
};

void RegisterPlayerBagIconManager();
