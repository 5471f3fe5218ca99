/*
 * Stacks the section widgets in a scroll area and keeps the highlighted name in step with the
 * scroll position. Scrolling measures the sections and picks a name; a tap in the navigator picks
 * the name first and then animates the scroll bar towards it. One flag separates the two: while it
 * is set, scroll changes do not choose a section. A scale change throws the whole widget tree away
 * and builds it again, so pointers to sections, scroll area or navigator do not survive it.
 */
#include "app/pages/settings/settings_page.h"
#include "app/config/style/settings_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/api/report/log_report_utils.h"
#include "app/components/component_style.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/pages/settings/section_highlight.h"
#include "app/pages/settings/settings_page_shared.h"
#include "app/store/store.h"

// The sections are built in a file each (account_section.cpp and its
// siblings); this file keeps the frame that stacks them and follows the
// reader through them.

void settings_page::report(const char* id) { LogReportUtils::settingReportLog(QString::fromLatin1(id)); }

namespace {

bool darkTheme() { return ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()).dark; }

QWidget* divider(QWidget* parent) {
    auto line = new QWidget(parent);
    // The width is fixed and does not follow the window scale.
    line->setFixedSize(SettingsPage::kDividerWidth, 1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ThemeUtil::getColor(ThemeColor::settings_page_divider));
    line->setPalette(palette);
    return line;
}

}  // namespace

// The order matters: sections are built and titled by index into this list, and the same strings
// are the keys for lookup and highlight.
const QStringList& SettingsPage::sectionNames() {
    static const QStringList names{QStringLiteral("我的账号"), QStringLiteral("传输设置"), QStringLiteral("使用帮助"),
                                   QStringLiteral("信息反馈"), QStringLiteral("软件更新"), QStringLiteral("关于我们")};
    return names;
}

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("settingsPage");
    m_logic = fw::Registry::instance().put(std::make_unique<SettingsLogic>());
    // Made before the first build, which stops it unconditionally.
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kScrollMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(v.toInt()); });
    // The last value arrives before this signal, while the flag is still set, so the tapped name
    // stays highlighted even when its section is too near the end to reach the top.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { m_scrollingToSection = false; });
    // The outer layout has to exist before build(), which adds the scroll area to it.
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Without a scale controller the page stays at scale 1.0.
    if (auto scale = fw::Registry::instance().find<ScaleController>()) {
        m_scale = scale->scale();
        QPointer<SettingsPage> self(this);
        m_scaleListener = scale->scale.listen([self](double value) {
            if (!self || qFuzzyCompare(self->m_scale, value)) return;
            self->m_scale = value;
            self->build();
        });
    }
    build();
    // Deferred to the event loop, so the sections are not measured in the middle of construction.
    QTimer::singleShot(0, this, [this] { _updateCurrentSection(); });
}

SettingsPage::~SettingsPage() {
    // The listener is registered with a controller that can outlive the page, so it is removed
    // here.
    if (auto scale = fw::Registry::instance().find<ScaleController>()) scale->scale.unlisten(m_scaleListener);
}

// Rounds to the nearest pixel: 14 at scale 1.25 is 17.5 and gives 18.
int SettingsPage::px(int logical) const { return qRound(logical * m_scale); }

void SettingsPage::addSwitchRow(QVBoxLayout* column, QWidget* body, QWidget* box, const QString& title,
                                const char* titleName, const QString& note) {
    auto row = new QHBoxLayout;
    row->setSpacing(px(8));
    // The title is a separate label, so the box itself carries the text for assistive tools.
    box->setAccessibleName(title);
    box->setAccessibleDescription(note);
    row->addWidget(box);
    auto label = ComponentStyle::plainLabel(title, px(14), ThemeUtil::getColor(ThemeColor::settings_page_title_text),
                                            body, QFont::DemiBold);
    label->setObjectName(titleName);
    row->addWidget(label);
    row->addStretch(1);
    column->addLayout(row);
    auto noteLabel =
        ComponentStyle::plainLabel(note, px(12), ThemeUtil::getColor(ThemeColor::settings_page_gray_border), body);
    noteLabel->setContentsMargins(px(24), 0, 0, 0);
    column->addWidget(noteLabel);
}

QWidget* SettingsPage::section(const QString& name) const {
    for (const auto& [n, w] : m_sections)
        if (n == name) return w;
    return nullptr;
}

// Runs once from the constructor and again on each scale change. Everything sized through px() is
// recreated, while the current name and the scroll offset are carried over.
void SettingsPage::build() {
    m_animation->stop();
    // Stopping an animation midway does not emit finished, so the flag is cleared by hand; left
    // set, it would block the highlight from following the scroll.
    m_scrollingToSection = false;
    // Read before the old scroll area is deleted; zero on the first build.
    const int position = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    delete m_scroll;
    delete m_navigator;
    // The sections were children of the deleted scroll area, so these pointers are dangling until
    // the list is refilled.
    m_sections.clear();

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("settingsScroll");
    // No Tab stop of its own: the focus moving through the column scrolls it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet(
        ComponentStyle::css(ThemeUtil::getColor(ThemeColor::settings_page_divider)), 4, "0 2px 0 0"));
    auto column = new QWidget;
    column->setObjectName("settingsColumn");
    column->setAttribute(Qt::WA_TranslucentBackground);
    auto layout = new QVBoxLayout(column);
    layout->setContentsMargins(px(40), px(32), px(40), px(32));
    layout->setSpacing(0);
    const std::vector<std::pair<QString, QWidget*>> built{
        {sectionNames()[0], accountSection()}, {sectionNames()[1], transferSection()},
        {sectionNames()[2], helpSection()},    {sectionNames()[3], feedbackSection()},
        {sectionNames()[4], updateSection()},  {sectionNames()[5], aboutSection()},
    };
    for (size_t i = 0; i < built.size(); ++i) {
        // Dividers go between sections only: six sections get five, each with 24 scaled pixels on
        // both sides.
        if (i > 0) {
            layout->addSpacing(px(24));
            layout->addWidget(divider(column));
            layout->addSpacing(px(24));
        }
        built[i].second->setParent(column);
        layout->addWidget(built[i].second);
        m_sections.push_back(built[i]);
    }
    layout->addStretch(1);
    m_scroll->setWidget(column);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _updateCurrentSection(); });

    m_navigator = new SettingsNavigator(
        sectionNames(), m_scale, [this](const QString& name) { _scrollToSection(name); }, this);
    m_navigator->setCurrent(m_current);
    // The navigator is in no layout, so it needs its size set before placing, which computes x
    // from its width, and then an explicit raise and show to appear above the scroll area.
    m_navigator->adjustSize();
    placeNavigator();
    m_navigator->raise();
    m_navigator->show();
    m_scroll->verticalScrollBar()->setValue(position);
    // Comes last, since it walks the finished sections and the navigator.
    orderTabStops();
}

namespace {

// Threads the Tab stops of `widget` and what its layouts hold after
// `previous`, in the layouts' order (the reading order of the rows and
// columns, whatever order the widgets were made in).
void threadTabStops(QWidget* widget, QWidget*& previous);

// Spacers are neither widget nor layout and are passed over; nested layouts are entered in place.
void threadLayout(QLayout* layout, QWidget*& previous) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            threadTabStops(w, previous);
        else if (QLayout* inner = item->layout())
            threadLayout(inner, previous);
    }
}

// `previous` is shared through the whole recursion, so the chain continues from one section into
// the next. A widget takes its place before its contents, and children that sit in no layout are
// not reached.
void threadTabStops(QWidget* widget, QWidget*& previous) {
    if (widget->focusPolicy() & Qt::TabFocus) {
        // The first stop has no predecessor and only becomes the start of the chain.
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    if (widget->layout()) threadLayout(widget->layout(), previous);
}

}  // namespace

void SettingsPage::orderTabStops() {
    QWidget* previous = nullptr;
    for (const auto& [name, section] : m_sections) threadTabStops(section, previous);
    if (m_navigator) threadTabStops(m_navigator, previous);
}

// `gap` is the unscaled distance between heading and body; it is scaled here, so callers must not
// pass it through px(). The body is taken over by the returned section, which has no parent until
// build() places it.
QWidget* SettingsPage::sectionWidget(const QString& title, QWidget* body, int gap) {
    auto section = new QWidget;
    section->setObjectName("section");
    section->setProperty("title", title);
    auto column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto heading = ComponentStyle::plainLabel(title, px(20), ThemeUtil::getColor(ThemeColor::settings_page_title_text),
                                              section, QFont::Bold);
    heading->setObjectName("sectionTitle");
    column->addWidget(heading);
    column->addSpacing(px(gap));
    body->setParent(section);
    column->addWidget(body);
    return section;
}

void SettingsPage::setCurrent(const QString& name) {
    if (m_current == name) return;
    m_current = name;
    // This only recolours the navigator and does not trigger its tap callback, so no scroll starts
    // from here.
    if (m_navigator) m_navigator->setCurrent(name);
}

void SettingsPage::_updateCurrentSection() {
    if (m_scrollingToSection) return;
    QWidget* top = window();
    std::vector<SectionSpan> spans;
    // One span is added per section, hidden ones included, so that an index into the spans is also
    // an index into m_sections.
    for (const auto& [name, widget] : m_sections) {
        SectionSpan span;
        // Measured in window coordinates, to match the window height passed below. A section that
        // is not visible keeps the default top.
        if (widget->isVisible()) span.top = widget->mapTo(top, QPoint(0, 0)).y();
        span.height = widget->height();
        spans.push_back(span);
    }
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    // When everything fits, minimum, maximum and value are equal; the first test keeps that from
    // counting as scrolled to the end.
    const bool atEnd = bar->maximum() > bar->minimum() && bar->value() >= bar->maximum();
    // With no choice the previous highlight stays.
    if (const auto chosen = highlightedSection(spans, top->height(), m_scrollingToSection, atEnd))
        setCurrent(m_sections[*chosen].first);
}

void SettingsPage::_scrollToSection(const QString& name) {
    QWidget* target = section(name);
    if (!target) return;
    // Set before the bar moves, so the sections passed on the way are not highlighted one after
    // another.
    m_scrollingToSection = true;
    setCurrent(name);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The position inside the column does not depend on the current scroll offset. It is clamped
    // to what the bar can reach: a section at 1500 with a maximum of 1200 scrolls to 1200.
    const int wanted = std::clamp(target->mapTo(m_scroll->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    m_animation->stop();
    // Already there: no animation runs, so no finished signal would clear the flag.
    if (wanted == bar->value()) {
        m_scrollingToSection = false;
        return;
    }
    // Starting from the present value lets a second tap during a scroll continue from where the
    // first one had got to.
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(wanted);
    m_animation->start();
}

void SettingsPage::placeNavigator() {
    if (!m_navigator) return;
    // Anchored to the right edge: a page 1000 wide and a navigator 90 wide give x = 1000 - 121 -
    // 90 = 789. It has to be repeated whenever either width changes.
    m_navigator->move(width() - kNavigatorRight - m_navigator->width(), kNavigatorTop);
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNavigator();
}

void SettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sections have their places only once the page is shown and laid out.
    QPointer<SettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_updateCurrentSection();
    });
}

void SettingsPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The theme is read on each paint, so the panel colour is right after any repaint, without a
    // rebuild.
    p.setBrush(darkTheme() ? settings_style::kPanelDark : settings_style::kPanel);
    p.drawRoundedRect(rect(), 12, 12);
}

#include "moc_settings_page.cpp"
