/*
 * Fills one bag icon from a sprite name, a picture address or ticket JSON by showing the matching
 * child and hiding the rest. Both setters first initialise if needed, forget the pending address,
 * release the old picture and hide the children. A picture arrives through StartLoadTexture,
 * called directly for a cached file or by the shared download event, and the pending address
 * decides whether that completion still counts. Ticket data sets the value text and the visible
 * child first, then ApplyTicketStyle adds the type's look from a fixed table.
 */
#include "ui/PlayerBagIconManager.h"

#include <fstream>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "core/PersistentDataMgr.h"
#include "engine/ComponentFactory.h"
#include "engine/Scene.h"
#include "engine/WebRequest.h"
#include "hotupdate/BaseDownloadManager.h"
#include "hotupdate/TextureDownloadManager.h"
#include "hotupdate/WWWFileUtil.h"

namespace {

// One row of the look of a bet ticket, keyed by the type text of the ticket JSON. Colours are red,
// green and blue from 0 to 255 and pass through Rgb before use.
struct TicketStyle {
    const char* type;
    const char* textPt;
    const char* textEs;
    const char* textOther;
    int top[3];
    int bottom[3];
    int valueBottom[3];
    int valueEffect[3];
    const char* sprite;
};

// ApplyTicketStyle takes the first row whose type matches, so each type needs exactly one row.
// Types "-2", "17" and "18" have none because SetIconData shows other children for them.
constexpr TicketStyle kTickets[] = {
    {"-1", "PARA ROLETA", "PARA RULETA", "FOR WHEEL", {177, 222, 255}, {89, 162, 240}, {120, 194, 255}, {12, 54, 103}, "TV-icon-roleta"},
    {"11", "PARA BINGO", "PARA BINGO", "FOR BINGO", {194, 179, 255}, {158, 138, 255}, {161, 140, 255}, {12, 10, 113}, "TV-icon-bingo"},
    {"12", "PARA CRASH", "PARA CRASH", "FOR CRASH", {237, 183, 255}, {197, 107, 255}, {184, 140, 236}, {56, 11, 116}, "TV-icon-crash"},
    {"13", "PARA BICHO", "PARA BICHO", "FOR BICHO", {135, 255, 150}, {67, 246, 74}, {90, 238, 87}, {9, 65, 9}, "TV-icon-bicho"},
    {"14", "PARA DOUBLE", "PARA DOUBLE", "FOR DOUBLE", {207, 210, 255}, {132, 135, 237}, {170, 152, 255}, {33, 35, 96}, "TV-icon-double"},
    {"15", "PARA SLOTS", "PARA SLOTS", "FOR SLOTS", {229, 185, 157}, {255, 170, 98}, {255, 162, 96}, {115, 55, 14}, "TV-icon-slots"},
};

// Dividing by 255.0f keeps the fractions, which integer division would cut to 0: {177, 222, 255}
// becomes about 0.69, 0.87 and 1.0, with alpha 1.
engine::Color Rgb(const int (&c)[3]) {
    return engine::Color{static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f, static_cast<float>(c[2]) / 255.0f, 1.0f};
}

// Gives null both when the reference has expired and when the object is marked destroyed but still
// held somewhere. The result is a plain pointer that keeps nothing alive, so use it at once and do
// not store it.
template <class T>
T* Live(const std::weak_ptr<T>& ref) {
    auto p = ref.lock();
    return p && engine::Object::IsAlive(p.get()) ? p.get() : nullptr;
}


// "12.50" becomes "12,50". A second pass changes nothing, so a label whose text was converted
// earlier may go through again.
void CommaDecimals(uikit::UILabel* label) {
    if (!label) return;
    std::string text = label->text();
    for (char& c : text) {
        if (c == '.') c = ',';
    }
    label->set_text(std::move(text));
}

// The whole file, or none when it is missing, unreadable or larger than `limit`.
std::optional<std::string> ReadBounded(const std::string& path, std::uintmax_t limit) {
    std::error_code ec;
    // The error_code overload reports a missing file without throwing, and the size is checked
    // before memory is reserved for the content.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A short read gives no result, so a partly read picture never reaches the decoder. An empty
    // file is not a failure here and yields an empty string.
    if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
    return bytes;
}

}  // namespace

// Only the depth is copied. The listener id and the loaded texture belong to one icon, which
// removes or destroys them itself, so sharing them would end them twice.
std::shared_ptr<engine::Component> PlayerBagIconManager::Clone() const {
    auto copy = std::make_shared<PlayerBagIconManager>();
    copy->mDepth = mDepth;
    return copy;
}

void PlayerBagIconManager::Start() {
    if (!isInit_) Init();
}

void PlayerBagIconManager::OnDestroy() {
    // The listener captures this, so it has to go before the component does; otherwise a later
    // download would call into a dead object.
    BaseDownloadManager::OnDownloadComplete.Remove(listener_);
    listener_ = 0;
    _pendingLoadPath.clear();
    ReleaseTexture();
}

void PlayerBagIconManager::Init() {
    isInit_ = true;
    spriteDic_.clear();
    engine::GameObject* go = gameObject();
    for (const auto& child : go->children()) {
        auto sprite = child->GetComponent<uikit::UISprite>();
        if (!sprite) continue;
        sprite->set_depth(mDepth);
        if (uikit::UIAtlas* atlas = sprite->atlas()) {
            // When two children's atlases hold the same sprite name, the later child replaces the
            // earlier one in the map and is the one SetIconName shows.
            for (const auto& s : atlas->sprites) spriteDic_[s.name] = child.get();
        }
    }
    auto find = [go](const char* path) -> engine::GameObject* { return go->FindChild(path); };
    auto label = [&find](const char* path) -> std::weak_ptr<uikit::UILabel> {
        auto* o = find(path);
        return o ? o->GetComponent<uikit::UILabel>() : nullptr;
    };
    auto sprite = [&find](const char* path) -> std::weak_ptr<uikit::UISprite> {
        auto* o = find(path);
        return o ? o->GetComponent<uikit::UISprite>() : nullptr;
    };
    valueLabel_ = label("Icon_betticket/ValueLabel");
    typeLabel_ = label("Icon_betticket/TypeLabel");
    betTicketSpr_ = sprite("Icon_betticket");
    luckyScratchValueLabel_ = label("Icon_LuckyScratch/ValueLabel");
    luckyScratchSpr_ = sprite("Icon_LuckyScratch");
    commonTicketSpr_ = sprite("Icon_CommonTicket");
    commonTicketTip_ = sprite("Icon_CommonTicket/Tip");
    if (auto* o = find("Texture")) tex_ = o->GetComponent<uikit::UITexture>();
    if (auto* t = Live(tex_)) t->set_depth(mDepth);
    for (auto* l : {Live(valueLabel_), Live(luckyScratchValueLabel_), Live(typeLabel_)}) {
        if (l) l->set_depth(mDepth + 1);
    }
    if (auto* tip = Live(commonTicketTip_)) tip->set_depth(mDepth + 1);
    // An id of 0 means not registered, which keeps a repeated Init from adding a second listener.
    // The event reports other icons' downloads too, so StartLoadTexture filters by address.
    if (listener_ == 0) {
        listener_ = BaseDownloadManager::OnDownloadComplete.Add([this](const std::string& url, bool success) { StartLoadTexture(url, success); });
    }
}

void PlayerBagIconManager::ReleaseTexture() {
    if (!_loadedTexture) return;
    // The widget is cleared before the texture is destroyed, so it is not left showing a dead one,
    // and only if it still shows this icon's picture.
    if (auto* t = Live(tex_); t && t->mainTexture() == _loadedTexture) t->set_mainTexture(nullptr);
    engine::Destroy(_loadedTexture.get());
    _loadedTexture.reset();
}

void PlayerBagIconManager::HideChildren() {
    for (const auto& child : gameObject()->children()) child->SetActive(false);
}

void PlayerBagIconManager::SetIconName(const std::string& name) {
    if (!isInit_) Init();
    // Forgetting the address first makes a download still under way for the previous icon arrive
    // without effect.
    _pendingLoadPath.clear();
    ReleaseTexture();
    HideChildren();
    if (engine::IsWebAddress(name)) {
        // Must be set before either call below, because StartLoadTexture ignores an address that
        // is not the pending one.
        _pendingLoadPath = name;
        auto* manager = TextureDownloadManager::Instance();
        if (manager->IsCachedLocally(name)) StartLoadTexture(name, true);
        else manager->StartForegroundDownload(name);
        return;
    }
    auto it = spriteDic_.find(name);
    if (it == spriteDic_.end() || !engine::Object::IsAlive(it->second)) return;
    it->second->SetActive(true);
    if (auto sprite = it->second->GetComponent<uikit::UISprite>()) sprite->set_spriteName(name);
}

void PlayerBagIconManager::StartLoadTexture(const std::string& url, bool success) {
    // If the icon was set to address A and then to B, the completion of A stops here. The address
    // stays pending after a success, so another completion for it loads the picture again.
    if (!success || _pendingLoadPath.empty() || url != _pendingLoadPath) return;
    const std::string path = TextureDownloadManager::Instance()->GetCacheFilePath(url);
    auto bytes = ReadBounded(path, kMaxPictureBytes);
    if (!bytes) {
        Logger::Error("[PlayerBagIconManager] picture " + url + " cannot be read from " + path);
        return;
    }
    std::string error;
    auto picture = WWWFileUtil::MakeTexture(*bytes, error);
    if (!picture) {
        Logger::Error("[PlayerBagIconManager] picture " + url + " does not decode: " + error);
        return;
    }
    uikit::UITexture* widget = Live(tex_);
    if (!widget) {
        // The decoded texture has no owner yet, so it is destroyed here when there is no widget to
        // show it.
        engine::Destroy(picture.get());
        return;
    }
    // The old picture is released only once the new one has decoded, so a failed reload leaves the
    // current picture in place.
    ReleaseTexture();
    _loadedTexture = picture;
    widget->set_mainTexture(picture);
    widget->gameObject()->SetActive(true);
}

void PlayerBagIconManager::SetIconData(const IconData& data) {
    if (!isInit_) Init();
    _pendingLoadPath.clear();
    ReleaseTexture();
    if (data.ticket_json.empty()) {
        // An empty icon name shows nothing.
        SetIconName(data.icon_name);
        return;
    }
    HideChildren();
    TicketInfoData ticket;
    try {
        auto json = nlohmann::json::parse(data.ticket_json);
        // Both fields must be JSON strings: {"type": "11", "value": 5} is refused. The exception
        // joins parse errors in the handler below, and since the children are already hidden the
        // icon stays blank.
        if (!json.is_object() || !json.contains("type") || !json["type"].is_string() || !json.contains("value") || !json["value"].is_string())
            throw std::invalid_argument("needs the text fields \"type\" and \"value\"");
        ticket.type = json["type"].get<std::string>();
        ticket.value = json["value"].get<std::string>();
    } catch (const std::exception& e) {
        Logger::Error(std::string("[PlayerBagIconManager] ticket ") + data.ticket_json + " is not readable: " + e.what());
        return;
    }
    const std::string language = PersistentDataMgr::GetString("SelectLanguage", "en");
    if (ticket.type == "-2") {
        if (auto* l = Live(luckyScratchValueLabel_)) l->set_text(ticket.value);
        if (auto* s = Live(luckyScratchSpr_)) s->gameObject()->SetActive(true);
        // SetIconName hides all children again, including the one just shown, so with a sprite
        // name the child that holds it is what remains visible. An empty name leaves the ticket
        // child on screen.
        if (!data.icon_name.empty()) SetIconName(data.icon_name);
    } else if (ticket.type == "17" || ticket.type == "18") {
        if (auto* s = Live(commonTicketSpr_)) s->gameObject()->SetActive(true);
        if (!data.icon_name.empty()) SetIconName(data.icon_name);
    } else {
        if (auto* l = Live(valueLabel_)) l->set_text(ticket.value);
        if (auto* s = Live(betTicketSpr_)) s->gameObject()->SetActive(true);
    }
    if (language == "pt") {
        CommaDecimals(Live(valueLabel_));
        CommaDecimals(Live(luckyScratchValueLabel_));
    }
    // Runs last so that, for types "17" and "18", MakePixelPerfect comes after SetIconName has had
    // its chance to change the sprite.
    ApplyTicketStyle(ticket.type, language, data.icon_name);
}

void PlayerBagIconManager::ApplyTicketStyle(const std::string& type, const std::string& language, const std::string& iconName) {
    for (const auto& style : kTickets) {
        if (type != style.type) continue;
        if (auto* label = Live(typeLabel_)) {
            // Any language other than "pt" and "es", including the default "en", takes the third
            // text.
            label->set_text(language == "pt" ? style.textPt : language == "es" ? style.textEs : style.textOther);
            label->gradientTop = Rgb(style.top);
            label->gradientBottom = Rgb(style.bottom);
        }
        if (auto* value = Live(valueLabel_)) {
            value->gradientBottom = Rgb(style.valueBottom);
            value->effectColor = Rgb(style.valueEffect);
        }
        if (auto* sprite = Live(betTicketSpr_)) sprite->set_spriteName(style.sprite);
        return;
    }
    // Type "-2" and types without a row end here, and the labels keep the colours they had.
    if (type != "17" && type != "18") return;
    if (auto* sprite = Live(commonTicketSpr_)) sprite->MakePixelPerfect();
    if (auto* tip = Live(commonTicketTip_)) {
        tip->gameObject()->localPosition = type == "17" ? engine::Vector3{0.0f, 8.0f, 0.0f} : engine::Vector3{-12.0f, 4.0f, 0.0f};
        // The tip's sprite name joins icon and language: "abc" with "pt" gives "abc_pt", so the
        // atlas needs one tip sprite for each icon and language in use.
        tip->set_spriteName(iconName + "_" + language);
        tip->MakePixelPerfect();
    }
}

void PlayerBagIconManager::ChangeDepth(int depth) {
    for (const auto& child : gameObject()->children()) {
        if (auto sprite = child->GetComponent<uikit::UISprite>()) sprite->set_depth(depth);
        if (auto texture = child->GetComponent<uikit::UITexture>()) texture->set_depth(depth);
    }
    // The labels and the tip sit one level deeper than the loop above reaches, so they are set
    // through their references. Before Init those are empty and only direct children change; Init
    // then applies mDepth to the sprites again.
    for (auto* l : {Live(valueLabel_), Live(luckyScratchValueLabel_), Live(typeLabel_)}) {
        if (l) l->set_depth(depth + 1);
    }
    if (auto* tip = Live(commonTicketTip_)) tip->set_depth(depth + 1);
}

void RegisterPlayerBagIconManager() { engine::ComponentFactory::Register<PlayerBagIconManager>("PlayerBagIconManager"); }
