/*
 * Draws the feedback form and runs its submission. Chips and field frames only show state: a
 * chip's tap goes to the dialog's select, and a frame watches its field's focus while the dialog
 * paints the glow around it. The submit button leads through submit to runSubmit, which checks the
 * input and the network, awaits the submit callback and closes the dialog on success. A dialog
 * made by factory sends through submitThrough to the settings controller. The dialog may be closed
 * during a wait, so runSubmit tests that it still exists after each one.
 */
#include "app/pages/settings/feedback_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/api/report/log_report_utils.h"
#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"
#include "app/components/toast_util.h"
#include "app/config/style/settings_style.h"
#include "app/config/theme_util.h"
#include "app/framework/task.h"
#include "app/pages/settings/settings_logic.h"
#include "app/utils/network_util.h"

namespace {

constexpr int kWidth = 408;
// Four chips and their gaps must fit between the dialog's margins: 4 * 80 + 3 * 8 = 344, and 408 -
// 2 * 24 = 360 is available.
constexpr int kChipWidth = 80;

QLabel* caption(const QString& text, QWidget* parent) {
    return ComponentStyle::plainLabel(text, 14, ThemeUtil::getColor(ThemeColor::feedback_dialog_second_title_text),
                                      parent);
}

// Takes its arguments by value, because a coroutine keeps its parameters across a wait while
// references to the caller's strings could dangle. A controller that has gone counts as not
// accepted, which leaves the dialog open.
QCoro::Task<bool> submitThrough(QPointer<SettingsLogic> logic, QString type, QString content, QString contact) {
    if (!logic) co_return false;
    co_return co_await logic->feedback(type, content, contact);
}

}  // namespace

// ---- SelectableHoverItem ----

SelectableHoverItem::SelectableHoverItem(const QString& label, bool selected, std::function<void()> onTap,
                                         QWidget* parent)
    : QWidget(parent),
      m_label(label),
      m_selected(selected),
      m_pointer(this, std::move(onTap), {.pointingCursor = true}) {
    setObjectName("questionType");
    setFixedSize(kChipWidth, 32);
    // Announced as a radio button, since exactly one of the chips is selected at a time; the
    // checked state has to follow m_selected here and in setSelected.
    Accessible::describe(this, QAccessible::RadioButton, m_label);
    Accessible::setChecked(this, m_selected);
}

// Changes this chip alone. Clearing the chip selected before is the work of
// FeedbackDialogWidget::select.
void SelectableHoverItem::setSelected(bool selected) {
    m_selected = selected;
    Accessible::setChecked(this, selected);
    update();
}

ThemeColor SelectableHoverItem::backgroundName() const {
    // Selection is tested before hover, so a selected chip looks the same with the pointer over
    // it.
    if (m_selected) return ThemeColor::feedback_dialog_item_select_bg;
    if (isHovered()) return ThemeColor::feedback_dialog_item_hover_bg;
    return ThemeColor::feedback_dialog_item_unselect_bg;
}

void SelectableHoverItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(ThemeUtil::getColor(backgroundName()));
    p.setPen(m_selected ? QPen(ThemeUtil::getColor(ThemeColor::feedback_dialog_item_select_border), 1)
                        : QPen(Qt::transparent));
    // The half-pixel inset puts the 1 px outline on whole pixels: for a chip of 80 by 32 the path
    // runs from 0.5 to 79.5 across, so the line covers the outermost pixels and is not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setFont(ComponentStyle::appFont(12));
    p.setPen(ThemeUtil::getColor(m_selected ? ThemeColor::feedback_dialog_item_select_text_color
                                            : ThemeColor::feedback_dialog_item_text_color));
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

// ---- FeedbackFieldFrame ----

FeedbackFieldFrame::FeedbackFieldFrame(QWidget* field, QWidget* parent)
    : QWidget(parent), m_field(field), m_pointer(this, {.onHover = [this](bool) { repaintWithGlow(); }}) {
    setObjectName("feedbackField");
    auto layout = new QVBoxLayout(this);
    // One pixel is left free on each side, or the field would cover the outline that paintEvent
    // draws.
    layout->setContentsMargins(1, 1, 1, 1);
    field->setParent(this);
    layout->addWidget(field);
    // Focus goes to the field and not to this frame, so the frame learns of it by filtering the
    // field's events.
    field->installEventFilter(this);
}

ThemeColor FeedbackFieldFrame::borderName() const {
    // Focus outranks hover, so the border does not change when the pointer passes over the field
    // being typed in.
    if (m_focused) return ThemeColor::auth_page_blue;
    if (m_pointer.isOver()) return ThemeColor::settings_page_blue_border;
    return ThemeColor::auth_page_input_border;
}

// Only observes: each path ends in the base class's answer, so the field still gets its focus
// events. Other event types leave early and cause no repaint.
bool FeedbackFieldFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
            if (watched == m_field) m_focused = true;
            break;
        case QEvent::FocusOut:
            if (watched == m_field) m_focused = false;
            break;
        default:
            return QWidget::eventFilter(watched, event);
    }
    repaintWithGlow();
    return QWidget::eventFilter(watched, event);
}

void FeedbackFieldFrame::repaintWithGlow() {
    update();
    if (parentWidget()) parentWidget()->update();  // it draws the focus glow
}

void FeedbackFieldFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(settings_style::kFeedbackFieldSurface);
    p.setPen(QPen(ThemeUtil::getColor(borderName()), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// ---- FeedbackDialogWidget ----

void FeedbackDialogWidget::paintEvent(QPaintEvent*) {
    // The focused field's glow, a solid band of kGlow px around its box: drawn
    // here, since a field cannot paint outside itself (and a blurred shadow
    // of that size fades to almost nothing).
    constexpr qreal kGlow = 2;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::getColor(ThemeColor::input_select_shadow));
    // The frames are direct children of the dialog, so a shallow search finds them. Children paint
    // over their parent, which leaves just the 2 px outside the frame visible; the radius grows by
    // the same 2 px, from 4 to 6, to keep the corners parallel.
    for (auto* frame : findChildren<FeedbackFieldFrame*>(Qt::FindDirectChildrenOnly))
        if (frame->hasFieldFocus())
            p.drawRoundedRect(QRectF(frame->geometry()).adjusted(-kGlow, -kGlow, kGlow, kGlow), 4 + kGlow, 4 + kGlow);
}

// The order matters: the position in this list is the index that the chips, select and runSubmit
// share, and the first entry is the default.
const QStringList& FeedbackDialogWidget::questionTypes() {
    static const QStringList types{QStringLiteral("功能问题"), QStringLiteral("使用效果"), QStringLiteral("产品建议"),
                                   QStringLiteral("其他反馈")};
    return types;
}

// Each call of the returned factory makes a new dialog body without a parent, so whoever calls it
// has to take it over. The controller is held by QPointer and is looked up only when something is
// submitted.
DialogUtils::BodyFactory FeedbackDialogWidget::factory(QPointer<SettingsLogic> logic) {
    return [logic]() -> QWidget* {
        return new FeedbackDialogWidget([logic](QString type, QString content, QString contact) {
            return submitThrough(logic, std::move(type), std::move(content), std::move(contact));
        });
    };
}

FeedbackDialogWidget::FeedbackDialogWidget(Submit onSubmit, QWidget* parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)) {
    setObjectName("feedbackDialog");
    setFixedWidth(kWidth);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto title =
        ComponentStyle::plainLabel(QStringLiteral("意见反馈"), 16,
                                   ThemeUtil::getColor(ThemeColor::feedback_dialog_title_text), this, QFont::DemiBold);
    column->addWidget(title);
    column->addSpacing(20);

    column->addWidget(caption(QStringLiteral("问题类型"), this));
    column->addSpacing(8);
    auto chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (int i = 0; i < questionTypes().size(); ++i) {
        auto chip = new SelectableHoverItem(
            questionTypes()[i], i == 0, [this, i] { select(i); }, this);
        m_chips.push_back(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    column->addSpacing(16);

    column->addWidget(caption(QStringLiteral("反馈内容"), this));
    column->addSpacing(8);
    m_content = new QPlainTextEdit;
    m_content->setObjectName("feedbackContent");
    m_content->setAccessibleName(QStringLiteral("反馈内容"));
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setFont(ComponentStyle::appFont(14));
    m_content->setPlaceholderText(QStringLiteral("请描述您遇到的问题，以便我们为您提供更好的服务"));
    // Tab would otherwise insert a tab character, and the keyboard could not move on to the
    // contact field.
    m_content->setTabChangesFocus(true);
    m_content->setStyleSheet(ComponentStyle::thinScrollAreaSheet(
        ComponentStyle::css(ThemeUtil::getColor(ThemeColor::settings_page_gray_border)), 4, "2px 2px 2px 0"));
    // The font must be set before this, as the height is measured from it. With a line spacing of
    // 20 and a document margin of 4 the field becomes 5 * 20 + 2 * 4 + 2 = 110 high.
    const int lines = QFontMetrics(m_content->font()).lineSpacing() * 5;
    m_content->setFixedHeight(lines + 2 * int(m_content->document()->documentMargin()) + 2);
    column->addWidget(new FeedbackFieldFrame(m_content, this));
    column->addSpacing(16);

    column->addWidget(caption(QStringLiteral("联系方式（手机/QQ/邮箱）"), this));
    column->addSpacing(8);
    m_contact = new QLineEdit;
    m_contact->setObjectName("feedbackContact");
    m_contact->setAccessibleName(QStringLiteral("联系方式（手机/QQ/邮箱）"));
    m_contact->setFrame(false);
    m_contact->setFont(ComponentStyle::appFont(14));
    m_contact->setPlaceholderText(QStringLiteral("请输入手机号、QQ 或者邮箱"));
    m_contact->setMinimumHeight(30);
    m_contact->setTextMargins(8, 0, 8, 0);
    column->addWidget(new FeedbackFieldFrame(m_contact, this));
    column->addSpacing(24);

    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto cancel = new CorvaneElevatedButton(
        QStringLiteral("取消"), [this] { ModalDialog::closeFrom(this, false); },
        {.type = CorvaneElevatedButtonType::info, .plain = true, .style = {.fixedSize = QSize(88, 32)}}, this);
    cancel->setObjectName("cancel");
    auto send = new CorvaneElevatedButton(
        QStringLiteral("提交"), [this] { submit(); },
        {.type = CorvaneElevatedButtonType::primary, .style = {.fixedSize = QSize(88, 32)}}, this);
    send->setObjectName("submit");
    buttons->addWidget(cancel);
    buttons->addSpacing(12);
    buttons->addWidget(send);
    column->addLayout(buttons);

    auto close = new HoverCloseButton([this] { ModalDialog::closeFrom(this, false); }, this);
    close->setObjectName("closeIcon");
    close->setFixedSize(16, 16);
    // The icon is outside the layout and placed by hand: 408 - 16 - 16 = 376 leaves 16 px between
    // it and the right edge. It is raised so that no widget made earlier covers it.
    close->move(kWidth - 16 - 16, 16);
    close->raise();
}

void FeedbackDialogWidget::select(int index) {
    // A tap on the chip already selected changes nothing and reports nothing; an index outside the
    // chips is ignored.
    if (index == m_selected || index < 0 || index >= int(m_chips.size())) return;
    m_chips[m_selected]->setSelected(false);
    m_selected = index;
    m_chips[m_selected]->setSelected(true);
    LogReportUtils::settingReportLog(QStringLiteral("FD2508005002"),
                                     {{"questionType:", questionTypes()[index].toStdString()}});
}

void FeedbackDialogWidget::submit() {
    if (m_submitting) return;  // one feedback per press sequence
    fw::startTask(runSubmit(), SettingsLogic::kTag);
}

QCoro::Task<void> FeedbackDialogWidget::runSubmit() {
    // Both texts are copied before the first wait, so typing during the submission does not change
    // what is sent.
    const QString content = m_content->toPlainText();
    const QString contact = m_contact->text();
    if (content.isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("请输入反馈内容"));
        co_return;
    }
    if (contact.isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("请输入联系方式"));
        co_return;
    }
    // Set only after the input checks, so a press with an empty field blocks nothing, and before
    // the first wait, so a second press already finds it set. From here on, each path on which the
    // dialog survives must clear it.
    m_submitting = true;
    QPointer<FeedbackDialogWidget> self(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    // The dialog may have been deleted during the wait; no member may be touched before this test.
    if (!self) co_return;
    if (!online) {
        m_submitting = false;
        ToastUtil::showWarning(QStringLiteral("无网络，请检查网络后重试"));
        co_return;
    }
    // The question type is read at this point, after the network answer, and not together with the
    // two texts.
    const bool accepted = co_await m_onSubmit(questionTypes()[m_selected], content, contact);
    if (!self) co_return;
    m_submitting = false;
    if (!accepted) co_return;  // the controller has said why
    // What follows uses no member, so it does not matter whether closing deletes the dialog.
    ModalDialog::closeFrom(this, true);
    LogReportUtils::settingReportLog(QStringLiteral("FD2508005003"));
}

#include "moc_feedback_dialog.cpp"
