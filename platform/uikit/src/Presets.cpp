// The designer's preset tables: label colours, font sizes and fonts; sprite and texture
// pictures. Values outside a table read as its None row's empty value.

#include <cstddef>
#include <type_traits>

#include "uikit/TextPrinter.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

// A field of the table's row for an enumeration value, `fallback` outside the table.
template <class Row, size_t N, class E, class V>
V Field(const Row (&rows)[N], E value, V Row::*field, std::type_identity_t<V> fallback) {
    // The member pointer chooses the column, so one lookup serves all the tables. A negative value
    // turns into a huge size_t and fails the same bound check as one that is too large.
    const auto i = static_cast<size_t>(value);
    return i < N ? rows[i].*field : fallback;
}

// The hex text carries no leading #; the label is the name shown to designers.
struct ColorRow {
    const char* hex;
    const char* label;
};
// A row's position is its enumeration value, so the order must match PresetColor and a row put in
// the middle would shift all later presets. Some dark and light background pairs share a colour,
// as rows 11 and 12 do with e400ff; they stay separate rows because each has its own value.
constexpr ColorRow kColors[] = {
    {"", "无"},
    {"ffffff", "白(ffffff)"},
    {"242667", "深蓝(242667)"},
    {"91b4fe", "浅蓝暗底(91b4fe)"},
    {"6e84bc", "浅蓝亮底(6e84bc)"},
    {"52d4ff", "青暗底(52d4ff)"},
    {"00b6f2", "青亮底(00b6f2)"},
    {"4779fe", "蓝暗底(4779fe)"},
    {"001a9e", "蓝亮底(001a9e)"},
    {"00ff30", "绿暗底(00ff30)"},
    {"00690c", "绿亮底(00690c)"},
    {"e400ff", "紫暗底(e400ff)"},
    {"e400ff", "紫亮底(e400ff)"},
    {"ff6c00", "橙暗底(ff6c00)"},
    {"ff6c00", "橙亮底(ff6c00)"},
    {"9e0000", "红暗底(9e0000)"},
    {"b81d1d", "红亮底(b81d1d)"},
    {"fffc00", "黄暗底(fffc00)"},
    {"fffc00", "黄亮底(fffc00)"},
    {"999999", "灰暗底(999999)"},
    {"4d4d4d", "灰亮底(4d4d4d)"},
    {"000b21", "蓝黑(000b21)"},
};

struct SizeRow {
    int size;
    const char* label;
};
// Not sorted by size: 80, 70 and 54 stand at the end as rows 9 to 11. Sorting them would change
// the size that a stored preset number selects.
constexpr SizeRow kSizes[] = {
    {0, "无"},        {64, "大标题64"}, {60, "弹框标题60"}, {48, "小标题48"}, {42, "小标题42"}, {38, "文本38"},
    {34, "小提示34"}, {30, "小提示30"}, {28, "小提示28"},   {80, "大标题80"}, {70, "大标题70"}, {54, "小标题54"},
};

struct FontRow {
    const char* path;
    const char* label;
};
// Paths of font prefabs, again indexed by the enumeration value.
constexpr FontRow kFonts[] = {
    {"", "无"},
    {"Assets/Arts/Font/Prefab/Font_Normal.prefab", "日常普通"},
    {"Assets/Arts/Font/Prefab/Font_BlackItalic.prefab", "标题斜体"},
};

}  // namespace

// The strings returned by these functions are literals: they last for the whole program and must
// not be freed.
const char* LabelPresets::ColorHex(PresetColor preset) { return Field(kColors, preset, &ColorRow::hex, ""); }
// Row 0 has a visible name, while a value outside the table gives an empty one.
const char* LabelPresets::ColorDisplayName(PresetColor preset) { return Field(kColors, preset, &ColorRow::label, ""); }
// A result of 0 means that no size is preset; the None row and a value outside the table cannot be
// told apart here.
int LabelPresets::FontSize(PresetFontSize preset) { return Field(kSizes, preset, &SizeRow::size, 0); }
const char* LabelPresets::FontSizeDisplayName(PresetFontSize preset) { return Field(kSizes, preset, &SizeRow::label, ""); }
const char* LabelPresets::FontPath(PresetFont preset) { return Field(kFonts, preset, &FontRow::path, ""); }
const char* LabelPresets::FontDisplayName(PresetFont preset) { return Field(kFonts, preset, &FontRow::label, ""); }

namespace {
struct PictureRow {
    const char* picture;
    const char* label;
};
// Sprite names without a file extension, in the order of PresetSprite.
constexpr PictureRow kSprites[] = {
    {"", "无"},
    {"common_btn_L1yellow", "黄色长按钮"},
    {"common_btn_L1blue", "蓝色长按钮"},
    {"common_btn_L1green", "绿色长按钮"},
    {"common_btn_L1red", "红色长按钮"},
    {"common_btn_L1grey", "灰色长按钮"},
    {"common_btn_L2yellow", "黄色短按钮"},
    {"common_btn_L2blue", "蓝色短按钮"},
    {"common_btn_L2green", "绿色短按钮"},
    {"common_btn_L2red", "红色短按钮"},
    {"common_btn_L2grey", "灰色短按钮"},
    {"common_bg_mask", "蒙版"},
    {"common_icon_close02", "提示弹窗关闭"},
    {"common_btn_back", "全屏界面后退"},
    {"common_bg_02_9", "提示弹窗中间灰色底"},
};
// Unlike the sprites, these are file names with their extension.
constexpr PictureRow kTextures[] = {
    {"", "无"},
    {"common_bg_tk1.png", "提示底框100%"},
    {"common_bg_tk2.png", "提示底框120%"},
    {"common_bg_tk3.png", "提示底框130%"},
};
}  // namespace

// An empty result means that there is no picture to set, so test for it before looking one up.
const char* PresetSpritePicture(PresetSprite p) { return Field(kSprites, p, &PictureRow::picture, ""); }
const char* PresetSpriteDisplayName(PresetSprite p) { return Field(kSprites, p, &PictureRow::label, ""); }
const char* PresetTexturePicture(PresetTexture p) { return Field(kTextures, p, &PictureRow::picture, ""); }
const char* PresetTextureDisplayName(PresetTexture p) { return Field(kTextures, p, &PictureRow::label, ""); }

}  // namespace uikit
