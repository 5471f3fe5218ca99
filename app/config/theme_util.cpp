#include "app/config/theme_util.h"

#include <QGuiApplication>
#include <QPalette>

#include "app/preferences/pref_util.h"

namespace {

struct ThemeState {
    ThemeData light;
    ThemeData dark;
    std::map<QString, QColor> colors;
};

ThemeState& state() {
    static ThemeState s;
    return s;
}

QColor rgb(const char* hex, double opacity = 1.0) {
    QColor c(QString::fromLatin1(hex));
    c.setAlphaF(float(opacity));
    return c;
}

// The palette the screens draw from.
const char* kBrand = "#0571E7";
const char* kHover = "#2F91EC";
const char* kBlue2 = "#298EEC";
const char* kInk = "#00040A";
const char* kInk2 = "#000A16";
const char* kWhite = "#FFFFFF";
const char* kRed = "#E24D51";

void fillScreenColors(std::map<QString, QColor>& t) {
    t["white"] = rgb(kWhite);
    t["black"] = rgb("#000000");
    t["common_duration_text_color"] = rgb(kInk2);
    t["home_device_card_background"] = rgb(kWhite);
    t["home_device_card_title_font"] = rgb(kInk);
    t["home_device_card_check_font"] = rgb(kBrand);
    t["home_trans_card_title_font"] = rgb(kInk);
    t["home_trans_card_start_font"] = rgb(kWhite);
    t["home_trans_card_assistant_title_bg"] = rgb("#E8F4FF");
    t["home_trans_card_recorder_mode_font"] = rgb(kInk2, 0.6);
    t["file_background"] = rgb(kWhite);
    t["file_header_button_checked_font"] = rgb(kBrand);
    t["file_header_button_checked_background"] = rgb("#EFF7FF");
    t["file_header_button_not_checked_font"] = rgb(kInk, 0.9);
    t["file_header_button_not_checked_background"] = rgb("#F5F6F9");
    t["file_header_tip_total_front"] = rgb(kInk2, 0.6);
    t["file_table_header_background"] = rgb("#F3F5F9");
    t["file_table_body_filename_font"] = rgb(kInk);
    t["file_table_body_summary_font"] = rgb(kInk2, 0.6);
    t["file_table_body_duration_font"] = rgb(kInk2, 0.6);
    t["file_table_body_update_time_font"] = rgb(kInk2, 0.6);
    t["file_table_row_background"] = rgb(kWhite);
    t["file_table_row_hover_background"] = rgb("#F1F7FE");
    t["record_record_mode_background"] = rgb("#F2F2FB");
    t["record_record_body_background"] = rgb(kWhite);
    t["auth_page_gray"] = rgb(kInk2, 0.6);
    t["auth_page_black"] = rgb(kInk);
    t["auth_page_blue"] = rgb(kBrand);
    t["auth_page_white"] = rgb(kWhite);
    t["auth_page_card_bg"] = rgb(kWhite);
    t["auth_page_input_border"] = rgb(kInk2, 0.26);
    t["auth_page_hint"] = rgb(kInk2, 0.4);
    t["auth_page_divider"] = rgb("#E0E3E8");
    t["auth_page_input_error"] = rgb(kRed);
    t["settings_page_title_text"] = rgb(kInk);
    t["settings_page_second_text"] = rgb(kInk2, 0.6);
    t["settings_page_divider"] = rgb("#E0E3E8");
    t["settings_page_blue"] = rgb(kBlue2);
    t["settings_page_blue_text"] = rgb(kBrand);
    t["settings_page_blue_border"] = rgb(kHover);
    t["settings_page_gray_border"] = rgb(kInk2, 0.26);
    t["settings_page_nav_text"] = rgb(kInk, 0.9);
    t["settings_page_nav_select_text"] = rgb(kBrand);
    t["feedback_dialog_title_text"] = rgb(kInk);
    t["feedback_dialog_second_title_text"] = rgb(kInk2, 0.6);
    t["feedback_dialog_item_select_bg"] = rgb("#EFF7FF");
    t["feedback_dialog_item_select_border"] = rgb(kBrand);
    t["feedback_dialog_item_unselect_bg"] = rgb("#F5F6F9");
    t["feedback_dialog_item_hover_bg"] = rgb("#E8F4FF");
    t["feedback_dialog_item_text_color"] = rgb(kInk, 0.9);
    t["feedback_dialog_item_select_text_color"] = rgb(kBrand);
    t["feedback_dialog_cancel_btn_bg"] = rgb("#F5F6F9");
    t["feedback_dialog_sure_btn_bg"] = rgb(kBrand);
    t["feedback_dialog_sure_btn_text"] = rgb(kWhite);
    t["feedback_dialog_sure_btn_text_red"] = rgb(kRed);
    t["icon_hover_color"] = rgb(kBrand);
    t["input_hover_border"] = rgb(kBrand);
    t["input_select_shadow"] = rgb("#CBE5FF");
}

// button_<type>[_hover][_plain]_<part>: background, border, text per state.
void fillButtonColors(std::map<QString, QColor>& t) {
    struct State {
        const char* suffix;
        QColor background, border, text;
    };
    struct Type {
        const char* name;
        State states[4];
    };
    const Type types[] = {
        {"primary",
         {{"", rgb(kBrand), rgb(kBrand), rgb(kWhite)},
          {"_plain", rgb(kWhite), rgb(kBrand), rgb(kBrand)},
          {"_hover", rgb(kHover), rgb(kHover), rgb(kWhite)},
          {"_hover_plain", rgb(kBrand, 0.08), rgb(kHover), rgb(kHover)}}},
        {"info",
         {{"", rgb("#E7E7E7"), rgb("#E7E7E7"), rgb(kInk, 0.9)},
          {"_plain", rgb(kWhite), rgb(kInk2, 0.26), rgb(kInk, 0.9)},
          {"_hover", rgb("#D0D4D9"), rgb("#D0D4D9"), rgb(kInk, 0.9)},
          {"_hover_plain", rgb("#F5F6F9"), rgb("#BBC0C5"), rgb(kInk, 0.9)}}},
        {"danger",
         {{"", rgb(kRed), rgb(kRed), rgb(kWhite)},
          {"_plain", rgb(kWhite), rgb(kRed), rgb(kRed)},
          {"_hover", rgb("#FF5E5E"), rgb("#FF5E5E"), rgb(kWhite)},
          {"_hover_plain", rgb(kWhite), rgb("#FF5E5E"), rgb("#FF5E5E")}}},
    };
    for (const Type& type : types) {
        for (const State& s : type.states) {
            const QString base = QStringLiteral("button_") + type.name + s.suffix;
            t[base + "_background"] = s.background;
            t[base + "_border"] = s.border;
            t[base + "_text"] = s.text;
        }
    }
}

}  // namespace

ThemeData ThemeData::defaultLight() { return ThemeData{false, false, {}, QColor("#6750A4"), QColor("#FFFBFE")}; }

ThemeData ThemeData::defaultDark() { return ThemeData{false, true, {}, QColor("#D0BCFF"), QColor("#1C1B1F")}; }

void ThemeUtil::buildTheme() {
    auto& s = state();
    // Both themes keep light brightness; they differ only in these colours.
    s.light = ThemeData{true, false, QStringLiteral("misans"), rgb("#B8C0D2"), rgb("#EEF1F7")};
    s.dark = ThemeData{true, false, QStringLiteral("misans"), rgb("#04080F"), rgb("#0F131D")};
    s.colors.clear();
    fillScreenColors(s.colors);
    fillButtonColors(s.colors);
}

std::pair<ThemeData, ThemeData> ThemeUtil::getThemeData() {
    const auto& s = state();
    return {s.light.built ? s.light : ThemeData::defaultLight(), s.dark.built ? s.dark : ThemeData::defaultDark()};
}

QColor ThemeUtil::getColor(const QString& name) {
    const auto& colors = state().colors;
    auto it = colors.find(name);
    return it == colors.end() ? QColor(0, 0, 0, 0) : it->second;
}

int ThemeUtil::getThemeMode() { return PrefUtil::themeMode(); }

ThemeData ThemeUtil::themeFor(int themeMode, bool systemPrefersDark) {
    const auto [light, dark] = getThemeData();
    const bool useDark = themeMode == 2 || (themeMode == 0 && systemPrefersDark);
    return useDark ? dark : light;
}

bool ThemeUtil::systemPrefersDark() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

size_t ThemeUtil::colorCount() { return state().colors.size(); }

void ThemeUtil::resetForTesting() { state() = ThemeState{}; }
