#include "app/components/accessible.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace {

constexpr const char* kRole = "sv_accessibleRole";
constexpr const char* kChecked = "sv_accessibleChecked";
constexpr const char* kValue = "sv_accessibleValue";
constexpr const char* kAnnouncer = "announcer";
constexpr const char* kAnnouncement = "announcement";
// The announcements a status object keeps as its children.
constexpr int kKeptAnnouncements = 5;

// The interface of a described widget: its role, name and state from the
// widget's properties, and a press that is the Space key.
class DescribedWidget : public QAccessibleWidget {
public:
    explicit DescribedWidget(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Role(widget->property(kRole).toInt())) {}

    QAccessible::Role role() const override { return QAccessible::Role(widget()->property(kRole).toInt()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant checked = widget()->property(kChecked);
        if (checked.isValid()) {
            s.checkable = true;
            s.checked = checked.toBool();
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action != pressAction() && action != toggleAction()) return QAccessibleWidget::doAction(action);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &down);
    }
};

QAccessibleInterface* describedFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kRole).isValid()) return nullptr;
    return new DescribedWidget(widget);
}

// Notes the kind of the last input: a mouse press hides the focus ring, a
// key shows it again.
class InputKindTracker : public QObject {
public:
    bool keyboard = true;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            switchTo(false);
        } else if (type == QEvent::KeyPress) {
            switchTo(true);
        }
        return false;
    }

private:
    void switchTo(bool byKeyboard) {
        if (keyboard == byKeyboard) return;
        keyboard = byKeyboard;
        if (QWidget* focus = QApplication::focusWidget()) focus->update();
    }
};

InputKindTracker* tracker() {
    static QPointer<InputKindTracker> instance;
    if (!instance && qApp) {
        instance = new InputKindTracker();
        instance->setParent(qApp);
        qApp->installEventFilter(instance);
    }
    return instance;
}

void installFactory() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(describedFactory);
}

void notifyState(QWidget* widget, bool checked) {
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
    Q_UNUSED(checked);
}

// A window that lives for a moment (a tooltip, a popup, a menu) says
// nothing: what it would say goes when it closes.
bool isPassing(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type == Qt::ToolTip || type == Qt::Popup || type == Qt::SplashScreen || window->inherits("QMenu");
}

// The window that is meant when no widget is given: the shown one that
// spoke before (the active one first), else the active one, else the first
// shown; never a passing one. A change said while a screen is torn down
// (the end of a recording) so goes where a reader heard the others, not to
// a window that opens and closes around it.
QWidget* someWindow() {
    QWidget* active = QApplication::activeWindow();
    if (active && isPassing(active)) active = nullptr;
    const auto spoke = [](QWidget* w) { return w->findChild<QWidget*>(kAnnouncer, Qt::FindDirectChildrenOnly); };
    if (active && spoke(active)) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && !isPassing(top) && spoke(top)) return top;
    if (active) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && !isPassing(top)) return top;
    return nullptr;
}

// A window that is closing (its focus handed on) takes no new child: Qt is
// still moving its focus chain.
bool takesChildren(const QWidget* window) {
    return window->isVisible() && !window->testAttribute(Qt::WA_WState_Hidden);
}

QWidget* announcerOf(QWidget* anywhere, bool create) {
    QWidget* window = anywhere ? anywhere->window() : someWindow();
    if (!window) return nullptr;
    if (auto* found = window->findChild<QWidget*>(kAnnouncer, Qt::FindDirectChildrenOnly)) return found;
    // A window that is closing (its focus handed on, which can refresh a
    // field's message) takes no new child: Qt is still moving its focus
    // chain, and what it would say is heard by no one.
    if (!create || !takesChildren(window)) return nullptr;
    // A widget without size that only carries the text: nothing shows, the
    // bridge still sees it.
    auto* status = new QWidget(window);
    status->setObjectName(kAnnouncer);
    status->setFixedSize(0, 0);
    status->setAttribute(Qt::WA_TransparentForMouseEvents);
    Accessible::describe(status, QAccessible::Notification, {});
    status->show();
    return status;
}

}  // namespace

namespace Accessible {

void describe(QWidget* widget, QAccessible::Role role, const QString& name, const QString& description) {
    if (!widget) return;
    installFactory();
    widget->setProperty(kRole, int(role));
    widget->setAccessibleName(name);
    if (!description.isNull()) widget->setAccessibleDescription(description);
}

void setChecked(QWidget* widget, bool checked) {
    if (!widget) return;
    const QVariant before = widget->property(kChecked);
    widget->setProperty(kChecked, checked);
    if (before.isValid() && before.toBool() != checked) notifyState(widget, checked);
}

void setValue(QWidget* widget, const QString& value) {
    if (!widget) return;
    const QString before = widget->property(kValue).toString();
    widget->setProperty(kValue, value);
    widget->setAccessibleDescription(value);
    if (before != value && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

void announce(QWidget* anywhere, const QString& text) {
    QWidget* status = announcerOf(anywhere, true);
    if (!status || text.isEmpty()) return;
    // The same text twice is still said twice.
    if (status->accessibleName() == text) status->setAccessibleName(QString());
    status->setAccessibleName(text);  // Qt sends the name-changed event itself
    // Qt's name event names the object, not the text, so a reader reads the
    // name when it gets to it, and two changes at once (the end of a
    // recording and the saved toast) would leave only the second. Each
    // announcement is also an object of its own that keeps its text; the
    // last few are kept.
    if (!takesChildren(status->window())) return;  // what it would say is heard by no one
    auto* said = new QWidget(status);
    said->setObjectName(kAnnouncement);
    said->setFixedSize(0, 0);
    said->setAttribute(Qt::WA_TransparentForMouseEvents);
    Accessible::describe(said, QAccessible::Notification, text);
    said->show();
    const QList<QWidget*> kept = status->findChildren<QWidget*>(kAnnouncement, Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i + kKeptAnnouncements < kept.size(); ++i) delete kept[i];
    if (!QAccessible::isActive()) return;
    QAccessibleEvent alert(status, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

QString lastAnnouncement(QWidget* anywhere) {
    QWidget* status = announcerOf(anywhere, false);
    return status ? status->accessibleName() : QString();
}

namespace {

// The Tab stops that the widgets of layouts and the widgets stand for, in order.
class TabStops {
public:
    void addLayout(QLayout* layout) {
        if (!layout) return;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QWidget* w = item->widget()) {
                addWidget(w);
            } else {
                addLayout(item->layout());
            }
        }
    }
    // A widget's stops: itself, else those its layout places, else the
    // shown ones inside it (a widget that places its children itself).
    void addWidget(QWidget* w) {
        if (!w) return;
        if (QWidget* proxy = w->focusProxy()) w = proxy;
        if (w->focusPolicy() & Qt::TabFocus) {
            m_stops.push_back(w);
            return;
        }
        const std::size_t before = m_stops.size();
        addLayout(w->layout());
        if (m_stops.size() != before) return;
        for (QWidget* child : w->findChildren<QWidget*>())
            if ((child->focusPolicy() & Qt::TabFocus) && !child->focusProxy() && child->isVisibleTo(w))
                m_stops.push_back(child);
    }
    void chain() const {
        for (std::size_t i = 1; i < m_stops.size(); ++i) QWidget::setTabOrder(m_stops[i - 1], m_stops[i]);
    }

private:
    std::vector<QWidget*> m_stops;
};

}  // namespace

void orderTabStops(const std::vector<QLayout*>& layouts) {
    TabStops stops;
    for (QLayout* layout : layouts) stops.addLayout(layout);
    stops.chain();
}

void orderTabStops(const std::vector<QWidget*>& widgets) {
    TabStops stops;
    for (QWidget* widget : widgets) stops.addWidget(widget);
    stops.chain();
}

bool keyboardInUse() {
    InputKindTracker* t = tracker();
    return !t || t->keyboard;
}

bool showsFocus(const QWidget* widget) { return widget && widget->hasFocus() && keyboardInUse(); }

}  // namespace Accessible
