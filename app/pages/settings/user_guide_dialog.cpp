/*
 * Shows a scrollable help text beside an outline of its sections and keeps the two in step. The
 * constructor turns the table from rows() into labels and pictures, and collects the heading
 * labels in m_headings. A click in the outline goes to _scrollToSection(), which animates the
 * scroll bar; a move of that bar, by the animation or the reader, goes to _onScroll(), which marks
 * the current section. Both directions rely on the heading labels and sectionTitles() having the
 * same order.
 */
#include "app/pages/settings/user_guide_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/settings_style.h"
#include "app/config/theme_util.h"
#include "app/pages/settings/section_highlight.h"
#include "app/pages/settings/settings_page.h"

namespace {}  // namespace

// The position in this list is the section's index throughout: for the heading rows, the outline
// and m_current. A new title needs a "header" row at the matching place in rows().
const QStringList& UserGuideDialog::sectionTitles() {
    static const QStringList titles{QStringLiteral("如何开启电脑内录"), QStringLiteral("录音模式"),
                                    QStringLiteral("录音类型")};
    return titles;
}

// The fields are the kind, the text or picture path, the picture's height and the gap below. The
// height is read only for "image" rows, so text rows have 0 there. The kind is compared as a
// string in the constructor, where an unknown one would be treated as normal-weight text without
// wrapping. The static table is built once, on the first call.
const std::vector<UserGuideDialog::Row>& UserGuideDialog::rows() {
    const auto image = [](int n) { return QStringLiteral("assets/images/settings/guide_%1.png").arg(n); };
    static const std::vector<Row> table{
        {"header", sectionTitles()[0], 0, 16},
        {"content", QStringLiteral("1.将Ostra与电脑USB连接，在录音笔屏幕上选择\"电脑内录\"选项。"), 0, 12},
        {"image", image(1), 180, 24},
        {"content", QStringLiteral("2.客户端识别到Ostra设备连接，展示内录的录音选择。"), 0, 12},
        {"image", image(2), 110, 24},
        {"content", QStringLiteral("3.选择需要的录音类型、录音模式，点击【开始】按钮，即可开始录音。"), 0, 12},
        {"image", image(3), 184, 32},
        {"header", sectionTitles()[1], 0, 16},
        {"second", QStringLiteral("会议模式"), 0, 12},
        {"content", QStringLiteral("·适用于线上会议、小组讨论、团队会议等场景的录音需求。"), 0, 0},
        {"content", QStringLiteral("·会议模式不仅可录制电脑上的声音，也可以录制现场的声音。"), 0, 0},
        {"content", QStringLiteral("·可通过录音页面的\"麦克风\"按钮的开启或关闭控制现场的声音是否被录制。"), 0, 12},
        {"image", image(4), 100, 24},
        {"second", QStringLiteral("音视频模式"), 0, 12},
        {"content", QStringLiteral("·适用于线上课程、讲座,学习培训等场景的录音需求。"), 0, 32},
        {"header", sectionTitles()[2], 0, 20},
        {"second", QStringLiteral("录音转写"), 0, 12},
        {"content",
         QStringLiteral(
             "·支持中文（含方言》、英语、日语、韩语、俄语、西班牙语、德语、法语、越南语、意大利语、阿拉伯语、"
             "藏语、维吾尔语的在线转写。"),
         0, 12},
        {"image", image(5), 218, 24},
        {"second", QStringLiteral("同声转译"), 0, 12},
        {"content", QStringLiteral("·主要针对会议、学习交流等跨语言场景，可以实现边听边看的需求。"), 0, 0},
        {"content",
         QStringLiteral("·支持中文与英语、日语、韩语、俄语、德语、法语、西班牙语、越南语、意大利语、阿拉伯语、藏语、"
                        "维吾尔语的互译。"),
         0, 12},
        {"image", image(6), 218, 24},
    };
    return table;
}

DialogUtils::BodyFactory UserGuideDialog::factory() {
    // The cast gives the lambda the plain QWidget pointer as its return type. Each call makes a
    // new dialog without a parent.
    return [] { return static_cast<QWidget*>(new UserGuideDialog()); };
}

UserGuideDialog::UserGuideDialog(QWidget* parent) : QWidget(parent) {
    setObjectName("userGuideDialog");
    setFixedSize(kSize);
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 0);
    outer->setSpacing(0);
    auto titleRow = new QHBoxLayout;
    titleRow->addWidget(
        ComponentStyle::plainLabel(QStringLiteral("使用帮助"), 18, settings_style::kGuideTitle, this, QFont::Bold));
    titleRow->addStretch(1);
    auto close = new HoverCloseButton([this] { ModalDialog::closeFrom(this, false); }, this);
    close->setObjectName("closeIcon");
    close->setFixedSize(16, 16);
    titleRow->addWidget(close);
    outer->addLayout(titleRow);

    auto columns = new QHBoxLayout;
    columns->setSpacing(16);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("guideScroll");
    // A Tab stop, so that the keys scroll it: a reader hears what it holds.
    m_scroll->setAccessibleName(QStringLiteral("使用帮助"));
    m_scroll->viewport()->setAccessibleName(QStringLiteral("使用帮助"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Hiding the bar does not disable it: it still holds the position, which the animation sets
    // and _onScroll() listens to.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                                .arg(settings_style::kGuideBackgroundCss));
    auto content = new QWidget;
    content->setObjectName("guideContent");
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Space above the first heading. _scrollToSection() uses the same constant to tell whether a
    // heading already stands at the top.
    column->addSpacing(kLeadIn);
    for (const Row& row : rows()) {
        const QString kind = QString::fromLatin1(row.kind);
        QWidget* item = nullptr;
        if (kind == "image") {
            item = new AssetImage(row.text, QSize(kPictureWidth, row.height), content);
            item->setObjectName("sectionImage");
        } else {
            const int size = kind == "header" ? 16 : 14;
            const QFont::Weight weight = kind == "header"   ? QFont::Bold
                                         : kind == "second" ? QFont::DemiBold
                                                            : QFont::Normal;
            auto label = ComponentStyle::plainLabel(
                row.text, size, kind == "content" ? settings_style::kGuideBody : settings_style::kGuideTitle, content,
                weight);
            // Only body text wraps; headings and second titles stay on one line and must fit the
            // column.
            label->setWordWrap(kind == "content");
            label->setObjectName(kind == "header"   ? "sectionHeader"
                                 : kind == "second" ? "secondTitle"
                                                    : "sectionContent");
            // Headings are collected in table order, which makes the index here the section index
            // used by _onScroll() and _scrollToSection().
            if (kind == "header") m_headings.push_back(label);
            item = label;
        }
        column->addWidget(item);
        // A gap of 0 puts the next row directly below, which keeps consecutive bullet points
        // together as one block.
        if (row.gapAfter) column->addSpacing(row.gapAfter);
    }
    column->addStretch(1);
    m_scroll->setWidget(content);
    columns->addWidget(m_scroll, 8);

    // The outline reports a title, which is turned back into an index. A title not in the list
    // gives -1, which _scrollToSection() ignores.
    m_outline = new SettingsNavigator(
        sectionTitles(), 1.0, [this](const QString& title) { _scrollToSection(sectionTitles().indexOf(title)); }, this);
    m_outline->setCurrent(sectionTitles()[0]);
    auto outlineColumn = new QVBoxLayout;
    outlineColumn->addSpacing(24);
    outlineColumn->addWidget(m_outline);
    outlineColumn->addStretch(1);
    columns->addLayout(outlineColumn, 2);
    outer->addLayout(columns, 1);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kScrollMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation moves only the scroll bar, so the connection below also sees its steps and the
    // outline follows an animated scroll just as it follows the reader's own.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(v.toInt()); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _onScroll(); });
}

// Measures where the headings now stand and lets highlightedSection() choose among them. Positions
// are taken relative to the top-level window because the height passed along is that window's. A
// heading that is not visible keeps the default top but still gets an entry, so the indexes
// continue to match m_headings.
void UserGuideDialog::_onScroll() {
    QWidget* top = window();
    std::vector<SectionSpan> spans;
    for (QWidget* heading : m_headings) {
        SectionSpan span;
        if (heading->isVisible()) span.top = heading->mapTo(top, QPoint(0, 0)).y();
        span.height = heading->height();
        spans.push_back(span);
    }
    const auto chosen = highlightedSection(spans, top->height());
    // When no section is chosen the previous mark stays, and an unchanged choice does not touch
    // the outline.
    if (!chosen || *chosen == m_current) return;
    m_current = *chosen;
    m_outline->setCurrent(sectionTitles()[m_current]);
}

// Starts the scroll but leaves m_current and the outline alone; they change in _onScroll() as the
// content moves.
void UserGuideDialog::_scrollToSection(int index) {
    if (index < 0 || index >= int(m_headings.size())) return;
    // The heading goes to the top as far as the range allows, the current
    // section's too: only one already there (within the lead-in space the
    // first heading has at the start) leaves the content still.
    const int shownAt = m_headings[index]->mapTo(m_scroll->viewport(), QPoint(0, 0)).y();
    if (index == m_current && shownAt >= 0 && shownAt <= kLeadIn) return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Here the position is taken within the whole content, which is the scroll bar's own scale,
    // and not within the viewport as above. The clamp matters near the end: with 2000 px of
    // content in a 500 px viewport the bar stops at 1500, so a heading at 1700 is shown 200 px
    // below the top.
    const int wanted =
        std::clamp(m_headings[index]->mapTo(m_scroll->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    if (wanted == bar->value()) return;
    // A click during a running scroll ends that run first; the new one starts from the position
    // reached so far, so the content does not jump.
    m_animation->stop();
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(wanted);
    m_animation->start();
}

#include "moc_user_guide_dialog.cpp"
