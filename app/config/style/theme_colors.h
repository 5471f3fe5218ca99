/*
 * Turns colour keys into constant QColors that the compiler works out, so nothing here needs
 * building at startup. A key's ordinal doubles as its row number, which lets a lookup index the
 * table without searching. Base RGB numbers pass through rgb(), which adds the opacity and widens
 * the channels, and the rows are written in terms of it. A consteval function then walks rows and
 * enum side by side, and a mismatch stops the build. To add a colour, insert the key and its row
 * at the same position in both lists.
 */
#pragma once
// The theme's named colours. Every screen asks ThemeUtil::getColor for one
// of these keys; the names are the theme's own keys, so a misspelt one does
// not compile. The value of each key is in kThemeColorTable below, in key
// order (checked at compile time). Both themes share this table.

#include <QColor>

#include <cstddef>
#include <iterator>

// The enumerators take no explicit values, so they count up from 0 in the order written: white is
// 0, black is 1. Inserting or moving one shifts the ordinals after it, and the rows must shift the
// same way. Ordinals are therefore no good as stored values.
enum class ThemeColor {
    white,
    black,
    common_duration_text_color,
    home_device_card_background,
    home_device_card_title_font,
    home_device_card_check_font,
    home_trans_card_title_font,
    home_trans_card_start_font,
    home_trans_card_assistant_title_bg,
    home_trans_card_recorder_mode_font,
    file_background,
    file_header_button_checked_font,
    file_header_button_checked_background,
    file_header_button_not_checked_font,
    file_header_button_not_checked_background,
    file_header_tip_total_front,
    file_table_header_background,
    file_table_body_filename_font,
    file_table_body_summary_font,
    file_table_body_duration_font,
    file_table_body_update_time_font,
    file_table_row_background,
    file_table_row_hover_background,
    record_record_mode_background,
    record_record_body_background,
    // Not a solid grey but dark ink at 60 % opacity, so the result depends on what lies beneath:
    // over white it comes out near (102, 108, 115).
    auth_page_gray,
    auth_page_black,
    auth_page_blue,
    auth_page_white,
    auth_page_card_bg,
    auth_page_input_border,
    auth_page_hint,
    auth_page_divider,
    auth_page_input_error,
    settings_page_title_text,
    settings_page_second_text,
    settings_page_divider,
    // Drawn from kBlue2, unlike settings_page_blue_text, which uses kBrand; the two are different
    // blues and not interchangeable.
    settings_page_blue,
    settings_page_blue_text,
    settings_page_blue_border,
    settings_page_gray_border,
    settings_page_nav_text,
    settings_page_nav_select_text,
    feedback_dialog_title_text,
    feedback_dialog_second_title_text,
    feedback_dialog_item_select_bg,
    feedback_dialog_item_select_border,
    feedback_dialog_item_unselect_bg,
    feedback_dialog_item_hover_bg,
    feedback_dialog_item_text_color,
    feedback_dialog_item_select_text_color,
    feedback_dialog_cancel_btn_bg,
    feedback_dialog_sure_btn_bg,
    feedback_dialog_sure_btn_text,
    feedback_dialog_sure_btn_text_red,
    icon_hover_color,
    input_hover_border,
    input_select_shadow,
    button_primary_background,
    button_primary_border,
    button_primary_text,
    button_primary_plain_background,
    button_primary_plain_border,
    button_primary_plain_text,
    button_primary_hover_background,
    button_primary_hover_border,
    button_primary_hover_text,
    // The one translucent background among the button keys: kBrand at 8 %, which over white gives
    // about (235, 244, 253). Over another surface the tint changes with it.
    button_primary_hover_plain_background,
    button_primary_hover_plain_border,
    button_primary_hover_plain_text,
    button_info_background,
    button_info_border,
    button_info_text,
    button_info_plain_background,
    button_info_plain_border,
    button_info_plain_text,
    button_info_hover_background,
    button_info_hover_border,
    button_info_hover_text,
    button_info_hover_plain_background,
    button_info_hover_plain_border,
    button_info_hover_plain_text,
    button_danger_background,
    button_danger_border,
    button_danger_text,
    button_danger_plain_background,
    button_danger_plain_border,
    button_danger_plain_text,
    button_danger_hover_background,
    button_danger_hover_border,
    button_danger_hover_text,
    // White, the same as without the pointer; a plain danger button shows hovering through its
    // border and text alone.
    button_danger_hover_plain_background,
    button_danger_hover_plain_border,
    // The table's expected length is this key's ordinal plus one: 93 + 1 = 94. A key appended
    // below must take over this role in kThemeColorCount, or the check would still expect 94 rows.
    button_danger_hover_plain_text,
};

// Keep in step with the last key above.
inline constexpr std::size_t kThemeColorCount = std::size_t(ThemeColor::button_danger_hover_plain_text) + 1;

namespace theme_table {

// The palette the table draws from.
inline constexpr QRgb kBrand = 0x0571E7;
// Used for the hovered primary button and for settings_page_blue_border, so a change here reaches
// both.
inline constexpr QRgb kHover = 0x2F91EC;
inline constexpr QRgb kBlue2 = 0x298EEC;
// The two inks are separate near-blacks. Rows use kInk at full or 0.9 opacity, and kInk2 for the
// fainter steps 0.6, 0.4 and 0.26 as well as once at full.
inline constexpr QRgb kInk = 0x00040A;
inline constexpr QRgb kInk2 = 0x000A16;
inline constexpr QRgb kWhite = 0xFFFFFF;
// The hovered danger buttons don't follow this value; their rows spell out 0xFF5E5E, so a new red
// needs those changed too.
inline constexpr QRgb kRed = 0xE24D51;

// `rgb` at `opacity`, with the 16-bit alpha QColor::setAlphaF gives it.
constexpr QColor rgb(QRgb rgb, float opacity = 1.0f) {
    // This constructor takes alpha first, then red, green and blue, each 16 bits wide. Multiplying
    // by 0x101 repeats the byte, so 0xE7 becomes 0xE7E7 and 0xFF reaches the full 0xFFFF. Opacity
    // 0.26 gives alpha 17039, whereas the 8-bit alpha 66 widens to 16962, so colours made the two
    // ways compare unequal. Keep opacity within 0 to 1: the cast wraps instead of clamping, and
    // 1.5 would end up about half transparent. The top byte of the QRgb is ignored, which is why
    // the palette can leave it at 0.
    return QColor(QColor::Rgb, ushort(qRound(opacity * 65535)), ushort(qRed(rgb) * 0x101), ushort(qGreen(rgb) * 0x101),
                  ushort(qBlue(rgb) * 0x101));
}

// The two themes' own colours, and the toolkit's defaults for a theme that
// was not built.
inline constexpr QColor kLightPrimary = rgb(0xB8C0D2);
// These theme colours stand outside the table: no ThemeColor key leads to them, and the
// compile-time check doesn't cover them. They must follow rgb() in the header, because their
// initialisers call it during compilation.
inline constexpr QColor kLightScaffoldBackground = rgb(0xEEF1F7);
inline constexpr QColor kDarkPrimary = rgb(0x04080F);
inline constexpr QColor kDarkScaffoldBackground = rgb(0x0F131D);
inline constexpr QColor kDefaultLightPrimary = rgb(0x6750A4);
inline constexpr QColor kDefaultLightScaffoldBackground = rgb(0xFFFBFE);
inline constexpr QColor kDefaultDarkPrimary = rgb(0xD0BCFF);
inline constexpr QColor kDefaultDarkScaffoldBackground = rgb(0x1C1B1F);

// The key repeats what the row's position already says; it is there so that tableFollowsTheKeys
// can compare the two.
struct ThemeColorEntry {
    ThemeColor key;
    QColor value;
};

// The length is left to the initialiser on purpose: a forgotten row makes the array shorter, which
// the size check notices. With a fixed length it would leave a default entry at the end.
inline constexpr ThemeColorEntry kThemeColorTable[] = {
    {ThemeColor::white, rgb(kWhite)},
    {ThemeColor::black, rgb(0x000000)},
    {ThemeColor::common_duration_text_color, rgb(kInk2)},
    {ThemeColor::home_device_card_background, rgb(kWhite)},
    {ThemeColor::home_device_card_title_font, rgb(kInk)},
    {ThemeColor::home_device_card_check_font, rgb(kBrand)},
    {ThemeColor::home_trans_card_title_font, rgb(kInk)},
    {ThemeColor::home_trans_card_start_font, rgb(kWhite)},
    {ThemeColor::home_trans_card_assistant_title_bg, rgb(0xE8F4FF)},
    {ThemeColor::home_trans_card_recorder_mode_font, rgb(kInk2, 0.6f)},
    {ThemeColor::file_background, rgb(kWhite)},
    {ThemeColor::file_header_button_checked_font, rgb(kBrand)},
    {ThemeColor::file_header_button_checked_background, rgb(0xEFF7FF)},
    {ThemeColor::file_header_button_not_checked_font, rgb(kInk, 0.9f)},
    {ThemeColor::file_header_button_not_checked_background, rgb(0xF5F6F9)},
    {ThemeColor::file_header_tip_total_front, rgb(kInk2, 0.6f)},
    {ThemeColor::file_table_header_background, rgb(0xF3F5F9)},
    {ThemeColor::file_table_body_filename_font, rgb(kInk)},
    {ThemeColor::file_table_body_summary_font, rgb(kInk2, 0.6f)},
    {ThemeColor::file_table_body_duration_font, rgb(kInk2, 0.6f)},
    {ThemeColor::file_table_body_update_time_font, rgb(kInk2, 0.6f)},
    {ThemeColor::file_table_row_background, rgb(kWhite)},
    {ThemeColor::file_table_row_hover_background, rgb(0xF1F7FE)},
    {ThemeColor::record_record_mode_background, rgb(0xF2F2FB)},
    {ThemeColor::record_record_body_background, rgb(kWhite)},
    {ThemeColor::auth_page_gray, rgb(kInk2, 0.6f)},
    {ThemeColor::auth_page_black, rgb(kInk)},
    {ThemeColor::auth_page_blue, rgb(kBrand)},
    {ThemeColor::auth_page_white, rgb(kWhite)},
    {ThemeColor::auth_page_card_bg, rgb(kWhite)},
    {ThemeColor::auth_page_input_border, rgb(kInk2, 0.26f)},
    {ThemeColor::auth_page_hint, rgb(kInk2, 0.4f)},
    {ThemeColor::auth_page_divider, rgb(0xE0E3E8)},
    {ThemeColor::auth_page_input_error, rgb(kRed)},
    {ThemeColor::settings_page_title_text, rgb(kInk)},
    {ThemeColor::settings_page_second_text, rgb(kInk2, 0.6f)},
    {ThemeColor::settings_page_divider, rgb(0xE0E3E8)},
    {ThemeColor::settings_page_blue, rgb(kBlue2)},
    {ThemeColor::settings_page_blue_text, rgb(kBrand)},
    {ThemeColor::settings_page_blue_border, rgb(kHover)},
    {ThemeColor::settings_page_gray_border, rgb(kInk2, 0.26f)},
    {ThemeColor::settings_page_nav_text, rgb(kInk, 0.9f)},
    {ThemeColor::settings_page_nav_select_text, rgb(kBrand)},
    {ThemeColor::feedback_dialog_title_text, rgb(kInk)},
    {ThemeColor::feedback_dialog_second_title_text, rgb(kInk2, 0.6f)},
    {ThemeColor::feedback_dialog_item_select_bg, rgb(0xEFF7FF)},
    {ThemeColor::feedback_dialog_item_select_border, rgb(kBrand)},
    {ThemeColor::feedback_dialog_item_unselect_bg, rgb(0xF5F6F9)},
    {ThemeColor::feedback_dialog_item_hover_bg, rgb(0xE8F4FF)},
    {ThemeColor::feedback_dialog_item_text_color, rgb(kInk, 0.9f)},
    {ThemeColor::feedback_dialog_item_select_text_color, rgb(kBrand)},
    {ThemeColor::feedback_dialog_cancel_btn_bg, rgb(0xF5F6F9)},
    {ThemeColor::feedback_dialog_sure_btn_bg, rgb(kBrand)},
    {ThemeColor::feedback_dialog_sure_btn_text, rgb(kWhite)},
    {ThemeColor::feedback_dialog_sure_btn_text_red, rgb(kRed)},
    {ThemeColor::icon_hover_color, rgb(kBrand)},
    {ThemeColor::input_hover_border, rgb(kBrand)},
    {ThemeColor::input_select_shadow, rgb(0xCBE5FF)},
    // button_<type>[_hover][_plain]_<part>: a button's background, border
    // and text in each state.
    {ThemeColor::button_primary_background, rgb(kBrand)},
    {ThemeColor::button_primary_border, rgb(kBrand)},
    {ThemeColor::button_primary_text, rgb(kWhite)},
    {ThemeColor::button_primary_plain_background, rgb(kWhite)},
    {ThemeColor::button_primary_plain_border, rgb(kBrand)},
    {ThemeColor::button_primary_plain_text, rgb(kBrand)},
    {ThemeColor::button_primary_hover_background, rgb(kHover)},
    {ThemeColor::button_primary_hover_border, rgb(kHover)},
    {ThemeColor::button_primary_hover_text, rgb(kWhite)},
    {ThemeColor::button_primary_hover_plain_background, rgb(kBrand, 0.08f)},
    {ThemeColor::button_primary_hover_plain_border, rgb(kHover)},
    {ThemeColor::button_primary_hover_plain_text, rgb(kHover)},
    {ThemeColor::button_info_background, rgb(0xE7E7E7)},
    {ThemeColor::button_info_border, rgb(0xE7E7E7)},
    {ThemeColor::button_info_text, rgb(kInk, 0.9f)},
    {ThemeColor::button_info_plain_background, rgb(kWhite)},
    {ThemeColor::button_info_plain_border, rgb(kInk2, 0.26f)},
    {ThemeColor::button_info_plain_text, rgb(kInk, 0.9f)},
    {ThemeColor::button_info_hover_background, rgb(0xD0D4D9)},
    {ThemeColor::button_info_hover_border, rgb(0xD0D4D9)},
    {ThemeColor::button_info_hover_text, rgb(kInk, 0.9f)},
    {ThemeColor::button_info_hover_plain_background, rgb(0xF5F6F9)},
    {ThemeColor::button_info_hover_plain_border, rgb(0xBBC0C5)},
    {ThemeColor::button_info_hover_plain_text, rgb(kInk, 0.9f)},
    {ThemeColor::button_danger_background, rgb(kRed)},
    {ThemeColor::button_danger_border, rgb(kRed)},
    {ThemeColor::button_danger_text, rgb(kWhite)},
    {ThemeColor::button_danger_plain_background, rgb(kWhite)},
    {ThemeColor::button_danger_plain_border, rgb(kRed)},
    {ThemeColor::button_danger_plain_text, rgb(kRed)},
    {ThemeColor::button_danger_hover_background, rgb(0xFF5E5E)},
    {ThemeColor::button_danger_hover_border, rgb(0xFF5E5E)},
    {ThemeColor::button_danger_hover_text, rgb(kWhite)},
    {ThemeColor::button_danger_hover_plain_background, rgb(kWhite)},
    {ThemeColor::button_danger_hover_plain_border, rgb(0xFF5E5E)},
    {ThemeColor::button_danger_hover_plain_text, rgb(0xFF5E5E)},
};

// Being consteval, it can run only during compilation and costs nothing at run time. It compares
// keys and length; a wrong colour value in the right row passes.
consteval bool tableFollowsTheKeys() {
    // Comes before the loop so that every index below kThemeColorCount is known to exist in the
    // table.
    if (std::size(kThemeColorTable) != kThemeColorCount) return false;
    // A swap, a duplicate or a gap all show up as a key at the wrong index. With the first two
    // rows exchanged, i = 0 finds black where ThemeColor(0) is white, and the result is false.
    for (std::size_t i = 0; i < kThemeColorCount; ++i)
        if (kThemeColorTable[i].key != ThemeColor(i)) return false;
    return true;
}
// Placed in the header, so each source file that includes it repeats the check and none can
// compile against a table out of order.
static_assert(tableFollowsTheKeys(), "kThemeColorTable holds one value per ThemeColor, in key order");

}  // namespace theme_table
