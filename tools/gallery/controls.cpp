// The shared controls: buttons in every type and state, the switch, check
// box and icons, the tooltip in four directions, the toasts, the font-size
// picker, the dropdowns and the hover input fields.

#include <QLineEdit>
#include <QMouseEvent>

#include <functional>
#include <vector>

#include "app/components/arrow_tooltip.h"
#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/components/hover_input_field.h"
#include "app/components/toast_util.h"
#include "tools/gallery/gallery.h"

using gallery::Gallery;

namespace {

// Opens a selection field with a click: a press and its release on the field.
void clickOpen(QWidget* field) {
    // The event needs the point twice: in the field's own coordinates and mapped to the screen.
    // Half the size lands in the middle, so a field of 300 by 40 is clicked at (150, 20).
    const QPoint at(field->width() / 2, field->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The held buttons differ between the two events, as with a real mouse: during the press
        // the left button is down, and at the release it is already up, so the set is empty while
        // the changed button is still the left one.
        QMouseEvent event(type, at, field->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers at once and does not take the event, so a stack object will do, and
        // the field's handlers have run by the time the caller goes on to look for the opened
        // list.
        QApplication::sendEvent(field, &event);
    }
}

// Draws a grid of three types by four states, then one extra row for a button with a fixed size.
void buttons(Gallery& g) {
    g.page();
    const std::pair<CorvaneElevatedButtonType, const char*> types[] = {{CorvaneElevatedButtonType::primary, "primary"},
                                                                       {CorvaneElevatedButtonType::info, "info"},
                                                                       {CorvaneElevatedButtonType::danger, "danger"}};
    const char* columns[] = {"normal", "hovered", "plain", "plain, hovered"};
    // The buttons below use the same 160 + c * 160, giving x 160, 320, 480 and 640, so a caption
    // stays above its column only while both formulas agree.
    for (int c = 0; c < 4; ++c) g.caption(columns[c], 160 + c * 160, 40);
    int y = 80;
    for (const auto& [type, name] : types) {
        g.caption(name, 40, y + 8);
        for (int c = 0; c < 4; ++c) {
            CorvaneElevatedButton::Options options;
            options.type = type;
            // The column number encodes both states: 2 and 3 are plain, odd ones are hovered.
            // Column 3 is therefore plain and hovered, matching the order of the captions.
            options.plain = c >= 2;
            auto b = g.place(new CorvaneElevatedButton(
                                 "继续录音", [] {}, options),
                             160 + c * 160, y);
            if (c % 2 == 1) Gallery::hover(b);
        }
        // Rows start at 80, 150 and 220, which leaves y at 290 for the fixed-size row after the
        // loop.
        y += 70;
    }
    g.caption("fixed size 120 × 40", 40, y + 12);
    CorvaneElevatedButton::Options sized;
    sized.type = CorvaneElevatedButtonType::primary;
    sized.style.fixedSize = QSize(120, 40);
    g.place(new CorvaneElevatedButton(
                "立即更新", [] {}, sized),
            160, y);
    g.save("buttons");
}

// Places the controls first, hovers those that need it, and waits out the tooltip delay once for
// the whole page.
void smallControls(Gallery& g) {
    g.page();
    g.caption("CommonSwitch on / off", 40, 40);
    g.place(new CommonSwitch(true, {}), 40, 70);
    g.place(new CommonSwitch(false, {}), 100, 70);
    g.caption("ImageCheckbox checked / unchecked / hovered", 300, 40);
    g.place(new ImageCheckbox(true, {}), 300, 70);
    g.place(new ImageCheckbox(false, {}), 340, 70);
    Gallery::hover(g.place(new ImageCheckbox(false, {}), 380, 70));
    g.caption("CorvaneIconButton (tooltip below)", 40, 140);
    auto icon = g.place(new CorvaneIconButton(
                            ArrowDirection::bottom, "check", [] {}, "切换"),
                        40, 170);
    g.caption("ClickableSvgWidget 32 and 24, second hovered", 300, 140);
    auto withTip =
        g.place(new ClickableSvgWidget({"assets/icons/common/icon_info.png", "assets/icons/common/icon_warn.png", 32,
                                        32, [] {}, "信息", ArrowDirection::top}),
                300, 170);
    // Here the tooltip object itself is hovered, whereas the next widget is hovered through its
    // image child; hovering the outer widget would be a different target from both.
    Gallery::hover(withTip->tooltip());
    auto hovered =
        g.place(new ClickableSvgWidget({"assets/icons/common/icon_info.png", "assets/icons/common/icon_warn.png", 24,
                                        24, [] {}, "下载", ArrowDirection::bottom}),
                350, 174);
    Gallery::hover(hovered->findChild<AssetImage*>());
    Gallery::hover(icon);
    // One wait serves the three hovered widgets with tooltips, so it has to follow the last hover
    // and come before the save. A hover added after it would not have waited the delay.
    g.advance(ArrowTooltip::kShowDelayMs);
    g.save("small_controls");
}

// Shows one tooltip per direction, 250 pixels apart at x 150, 400, 650 and 900, so that left and
// right bubbles have room between the targets.
void tooltips(Gallery& g) {
    g.page();
    const std::pair<ArrowDirection, const char*> directions[] = {{ArrowDirection::top, "top"},
                                                                 {ArrowDirection::bottom, "bottom"},
                                                                 {ArrowDirection::left, "left"},
                                                                 {ArrowDirection::right, "right"}};
    int x = 150;
    for (const auto& [direction, name] : directions) {
        auto target = new AssetImage("assets/icons/common/icon_info.png", QSize(32, 32));
        // The icon is handed to the tooltip as its target and only the tooltip is placed on the
        // page, so the position given here is that of the pair.
        auto tip = g.place(new ArrowTooltip(direction, target, QString("字体大小 (%1)").arg(name)), x, 300);
        Gallery::hover(tip);
        x += 250;
    }
    g.advance(ArrowTooltip::kShowDelayMs);
    g.save("tooltips");
}

// The first member of each pair is also the name of the saved picture. The long case repeats a
// 13-character sentence 12 times, 156 characters, to show how a toast copes with far more text
// than usual.
void toasts(Gallery& g) {
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"toast_warning", [] { ToastUtil::showWarning("请先连接设备"); }},
        {"toast_success", [] { ToastUtil::showSuccess("删除成功"); }},
        {"toast_info", [] { ToastUtil::showInfo("已复制到剪贴板"); }},
        {"toast_long", [] { ToastUtil::showWarning(QString("文件传输中，请勿断开设备。").repeated(12)); }}};
    for (const auto& [name, show] : kinds) {
        // The toast calls take no parent, so the page has to be opened before the toast is shown.
        g.page();
        show();
        g.save(name);
    }
}

void fontSizePicker(Gallery& g) {
    QWidget* page = g.page();
    auto button = g.place(new AssetImage("assets/icons/common/icon_info.png", QSize(24, 24)), 900, 60);
    // show() is given the page but not the button; the button is made known through this shared
    // link instead, so it must be attached before the picker is shown.
    FontSizeSelectorOverlay::layerLink().attach(button);
    FontSizeSelectorOverlay::show(page, FontSizeMode::medium, [](FontSizeMode) {});
    g.save("font_size_picker");
}

// The dropdowns below choose their item by the first member. The open scene also looks for a row
// named dropdownRow_media, so a change to the "media" key has to be checked against that lookup.
const std::vector<DropdownItem> kModes = {
    {"meeting", "会议模式", "assets/icons/home/check.svg", "assets/icons/home/check.svg"},
    {"media", "音视频模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"},
    {"call", "通话模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"}};

void dropdowns(Gallery& g) {
    g.page();
    g.caption("closed", 100, 80);
    g.place(new CommonDropdown(kModes, "meeting", {}), 100, 100);
    g.caption("hovered", 400, 80);
    Gallery::hover(g.place(new CommonDropdown(kModes, "media", {}), 400, 100));
    g.caption("value matching no item", 700, 80);
    g.place(new CommonDropdown(kModes, "unknown", {}), 700, 100);
    g.caption("open, second row hovered", 100, 220);
    auto open = g.place(new CommonDropdown(kModes, "meeting", {}), 100, 240);
    // The list is asked for right after this click, which works only because the click is
    // delivered synchronously.
    clickOpen(open);
    // Both the list and the row may be missing. In that case nothing is hovered and the picture is
    // still saved, so a renamed row shows up as a missing highlight and not as a crash.
    if (QWidget* row = open->listLayer() ? open->listLayer()->findChild<QWidget*>("dropdownRow_media") : nullptr)
        Gallery::hover(row);
    g.save("dropdowns");
}

void inputFields(Gallery& g) {
    g.page();
    // Builds one captioned field and returns it, so that a caller can hover part of it afterwards.
    // The options are complete before the field is constructed from them.
    const auto field = [&](const QString& caption, int x, int y, bool password, bool strict, const QString& text,
                           bool touched) {
        g.caption(caption, x, y - 20);
        HoverInputField::Options options;
        options.hint = password ? "请输入密码" : "请输入手机号";
        options.passwordMode = password;
        options.obscureText = password;
        options.strictRules = strict;
        auto f = g.place(new HoverInputField(options), x, y);
        f->setFixedWidth(300);
        f->lineEdit()->setText(text);
        // A touched field goes through gaining and losing the focus, with a refresh in between and
        // another after it. The text is set beforehand, so the field leaves the focus with its
        // final content.
        if (touched) {
            f->lineEdit()->setFocus();
            f->refresh();
            f->lineEdit()->clearFocus();
        }
        f->refresh();
        return f;
    };
    field("phone, never focused", 60, 60, false, false, "", false);
    field("phone, empty after focus", 420, 60, false, false, "", true);
    // Seven digits stand for an unfinished number; the hovered field next to it holds eleven.
    field("phone, malformed, clear button", 60, 170, false, false, "1381234", true);
    auto hovered = field("phone, hovered", 420, 170, false, false, "13812345678", false);
    Gallery::hover(hovered->findChild<QWidget*>("fieldBox"));
    field("password, obscured", 60, 280, true, false, "abc123", false);
    field("password, strict, letters only", 420, 280, true, true, "abcdef", true);
    g.caption("HoverContainer with a code field", 60, 370);
    auto edit = new QLineEdit;
    edit->setPlaceholderText("请输入验证码");
    // The frame is switched off here and the background made transparent below, so that the edit
    // does not paint its own box over the container's.
    edit->setFrame(false);
    edit->setFont(ComponentStyle::appFont(14));
    edit->setMinimumHeight(38);
    edit->setTextMargins(11, 0, 0, 0);
    edit->setStyleSheet("QLineEdit { background: transparent; }");
    g.place(new HoverContainer(edit, {}), 60, 390);
    g.save("input_fields");
}

}  // namespace

// Each scene opens its own page before placing anything, so none depends on a page left by the one
// before it.
void gallery::controlScenes(Gallery& g) {
    buttons(g);
    smallControls(g);
    tooltips(g);
    toasts(g);
    fontSizePicker(g);
    dropdowns(g);
    inputFields(g);
}
