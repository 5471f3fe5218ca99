/*
 * Draws the sort selector and runs its option list. Three members carry the state: m_current (the
 * option in force), m_open and m_highlight (the arrow keys' place, -1 for none); both the box and
 * the option rows read them while painting, so a change needs only a repaint. Clicks and keys end
 * in toggle() or choose(), which settle the state first and then show or remove the list. The list
 * lives in the window's overlay rather than under this widget, so control and list guard against
 * each other's end with QPointers.
 */
#include "app/pages/file/file_time_dropdown.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/dropdown_field.h"
#include "app/components/overlay_layer.h"
#include "app/components/popup_panel.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/controls_style.h"
#include "app/config/style/file_style.h"
#include "app/config/theme_util.h"
#include "app/l10n/app_localizations.h"

namespace {

// One row of the open list. It keeps no state of its own about being current or highlighted but
// asks the owner at each paint. The owner is a QPointer because the list is deleted later,
// possibly after the control.
class Option : public DropdownRow {
public:
    Option(FileTimeDropdown* owner, int index, QString label)
        : DropdownRow("sortOption_" + label,
                      [this] {
                          // Reads the members at the tap: the base class, which receives this
                          // callback, is built before m_owner and m_index are set.
                          if (m_owner) m_owner->choose(m_index);
                      }),
          m_owner(owner),
          m_index(index),
          m_label(std::move(label)) {
        setFixedSize(FileTimeDropdown::kOptionSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool current = m_owner && m_owner->currentIndex() == m_index;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const bool highlighted = isOver() || (m_owner && m_owner->highlightedIndex() == m_index);
        if (current || highlighted) {
            // The current option's colour wins over the highlight, so moving onto it changes
            // nothing.
            p.setBrush(current ? file_style::kTimeActiveBackground : file_style::kTimeIdleBackground);
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        p.setPen(current ? file_style::kTimeActiveText : file_style::kTimeItemText);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect().adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_label);
    }

private:
    QPointer<FileTimeDropdown> m_owner;
    int m_index;
    QString m_label;
};

}  // namespace

FileTimeDropdown::FileTimeDropdown(std::function<void(const FileTimeDropdownItem&)> onChanged,
                                   std::vector<FileTimeDropdownItem> options, int initialIndex, QWidget* parent)
    : QWidget(parent),
      m_onChanged(std::move(onChanged)),
      m_options(std::move(options)),
      m_pointer(this, [this] { toggle(); }, {.onKey = [this] { pressKey(); }, .pointingCursor = true}) {
    setObjectName("fileTimeDropdown");
    // With at least one option, currentSelectedItem() has something to return and the clamp below
    // a valid range: index 5 of 3 options becomes 2.
    if (m_options.empty()) m_options.push_back({});
    m_current = std::clamp(initialIndex, 0, int(m_options.size()) - 1);
    describe();
    setFixedSize(kBoxSize.width(), kStripHeight);
    // The table's first frame: the stored sort option is applied once.
    QTimer::singleShot(0, this, [this] {
        // m_current is read when the timer fires, so a choice made before then is the one
        // announced. With this as context, the call is dropped if the control goes first.
        if (m_onChanged) m_onChanged(m_options[m_current]);
    });
}

// The overlay holds the list, so it would not be deleted as a child of this control.
FileTimeDropdown::~FileTimeDropdown() { removeList(); }

QString FileTimeDropdown::arrowImage() const {
    return m_open ? "assets/images/settings/arrow_up.png" : "assets/icons/home/down.svg";
}

void FileTimeDropdown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the box in the strip: (37 - 28) / 2 leaves 4.5 above and below.
    const QRectF box(0, (height() - kBoxSize.height()) / 2.0, kBoxSize.width(), kBoxSize.height());
    if (m_open || m_pointer.isOver()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_open ? file_style::kTimeActiveBackground : file_style::kTimeIdleBackground);
        p.drawRoundedRect(box, 4, 4);
    }
    const QFont font = ComponentStyle::appFont(14);
    const int textWidth = QFontMetrics(font).horizontalAdvance(currentSelectedItem().label);
    // Label, a gap of 4 and the 16 wide arrow are centred as one: a 56 wide label makes 76, which
    // starts (87 - 76) / 2 = 5.5 into the box.
    const qreal contentWidth = textWidth + 4 + 16;
    const qreal x = box.left() + (box.width() - contentWidth) / 2;
    p.setFont(font);
    p.setPen(m_open ? file_style::kTimeActiveText : ThemeUtil::getColor(ThemeColor::auth_page_gray));
    p.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               currentSelectedItem().label);
    Assets::paint(p, arrowImage(), QRectF(x + textWidth + 4, box.center().y() - 8, 16, 16));
}

// Has to run after m_current changes, or a screen reader keeps hearing the former option.
void FileTimeDropdown::describe() {
    Accessible::describe(this, QAccessible::ComboBox,
                         AppLocalizations::pick(QStringLiteral("排序方式"), QStringLiteral("Sort by")));
    Accessible::setValue(this, currentSelectedItem().label);
}

void FileTimeDropdown::pressKey() {
    // A freshly opened list has no highlight, so pressing Space again before an arrow key closes
    // it without choosing.
    if (m_open && m_highlight >= 0)
        choose(m_highlight);
    else
        toggle();
}

void FileTimeDropdown::keyPressEvent(QKeyEvent* event) {
    // Arrows may arrive with the keypad flag set, which would make the exact comparisons below
    // fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (!m_open && mods == Qt::AltModifier && key == Qt::Key_Down) {
        toggle();
    } else if (m_open && mods == Qt::AltModifier && key == Qt::Key_Up) {
        toggle();
    } else if (m_open && mods == Qt::NoModifier && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        // The first arrow press starts from the current option, and the ends do not wrap: with
        // option 2 of 0 to 3 current, Down gives 3 and another Down stays there.
        const int from = m_highlight >= 0 ? m_highlight : m_current;
        m_highlight = std::clamp(from + (key == Qt::Key_Down ? 1 : -1), 0, int(m_options.size()) - 1);
        if (m_list) m_list->update();
        if (m_list)
            for (QWidget* row : m_list->findChildren<QWidget*>()) row->update();
    } else {
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void FileTimeDropdown::toggle() {
    m_open = !m_open;
    m_highlight = -1;
    update();
    if (m_open)
        showOverlay();
    else
        removeList();
}

// An index out of range changes nothing and leaves the list as it is. The handler is called last,
// when the control is already closed and currentIndex() gives the new option.
void FileTimeDropdown::choose(int index) {
    if (index < 0 || index >= int(m_options.size())) return;
    m_current = index;
    m_open = false;
    m_highlight = -1;
    describe();
    update();
    removeList();
    if (m_onChanged) m_onChanged(m_options[index]);
}

void FileTimeDropdown::showOverlay() {
    // Drops a list still standing, so there is at most one.
    removeList();
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    // The panel is placed in the overlay root's coordinates, not in this widget's.
    const QPoint corner = mapTo(layer->rootWidget(), QPoint(0, 0));
    QPointer<FileTimeDropdown> self(this);
    auto catcher = new TapCatcher([self] {
        if (!self) return;
        self->m_open = false;
        self->update();
        self->removeList();
    });
    catcher->setObjectName("sortListLayer");
    auto panel = new PopupPanel("sortListPanel", 8, controls_style::kDropdownShadow, 6);
    panel->setParent(catcher);
    auto scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                         "QScrollBar:vertical { width: 2px; margin: 0; background: transparent; }"
                                         "QScrollBar::handle:vertical { background: %1; border-radius: 1px; }"
                                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
                              .arg(file_style::kTimeScrollHandleCss));
    auto inner = new QWidget;
    auto column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < int(m_options.size()); ++i) column->addWidget(new Option(this, i, m_options[i].label));
    scroll->setWidget(inner);
    auto outer = new QVBoxLayout(panel);
    outer->setContentsMargins(6, 6, 4, 6);
    outer->addWidget(scroll);
    // The height is the rows plus the upper and lower margin of 6: three options give 3 * 28 + 12
    // = 96. Of the width of 120, the margins 6 and 4 leave 110, an option's 108 and the scroll
    // bar's 2.
    panel->setGeometry(corner.x(), corner.y() + kListOffset, kListWidth,
                       int(m_options.size()) * kOptionSize.height() + 12);
    m_list = catcher;
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        if (m_list != catcher) return;
        m_list = nullptr;
        m_open = false;
        update();
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
}

// Does nothing without a list. Deletion is deferred because the call often comes from a row or the
// catcher inside that list, whose handler is still running; hiding takes it off the screen at
// once.
void FileTimeDropdown::removeList() {
    QWidget* list = m_list;
    m_list = nullptr;
    if (list) {
        list->hide();
        list->deleteLater();
    }
}

#include "moc_file_time_dropdown.cpp"
