#pragma once
// The overlay layer of the main window: tooltips, toasts, dropdown lists,
// the font-size panel and every dialog are entries drawn over the pages of
// the component's root widget and clipped to it. The newest entry lies
// uppermost, except that toasts always lie above everything else, so a
// dialog never hides a notice about its own input. Replacing the root route
// (the router's whole stack) closes every entry but the toasts, which live
// for their own time. A dialog entry takes the window's keyboard while it is
// shown: focus moves into it, keys and typed text meant for anything behind
// it are dropped (the entries above it still get theirs), and focus goes
// back where it was when it closes. UI thread only; never blocks.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QKeyEvent;

class OverlayLayer : public QObject {
    Q_OBJECT
public:
    enum class Kind { popup, dialog, toast };

    // Installs the layer on `root` (once; later calls answer the same layer).
    // The first layer installed is the application's root overlay.
    static OverlayLayer* install(QWidget* root);
    // The application's root overlay; null before the root exists.
    static OverlayLayer* rootLayer();
    // The layer of the window that holds `widget`; the root overlay when that
    // window has none (or `widget` is null).
    static OverlayLayer* of(const QWidget* widget);

    QWidget* rootWidget() const { return m_root; }
    // Puts `entry` on the layer: reparented onto the root widget, shown and
    // raised. A `fillWindow` entry always covers the whole window (barriers
    // and tap-outside catchers). The layer does not own the entry's end:
    // whoever inserts it removes it (deleting it is enough).
    void insert(QWidget* entry, Kind kind, bool fillWindow = false);
    // Removes every popup and dialog; dialogs answer false.
    void closeAll();
    // The live entries, lowest first.
    std::vector<QWidget*> entries() const;
    // The uppermost dialog that is shown, else null.
    QWidget* keyboardOwner() const;

    // The widgets inside `scope` that Tab reaches, in tab order.
    static std::vector<QWidget*> tabStops(const QWidget* scope);

    // Forgets every layer (tests that build a fresh window per case).
    static void resetForTesting();
    ~OverlayLayer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit OverlayLayer(QWidget* root);
    void restack();
    void prune();
    void watchRouter();
    // Keys and focus while a dialog is up.
    bool keepsKeyFrom(QWidget* receiver, QEvent* event);
    bool reachesKeyboard(const QWidget* widget) const;
    // Escape on a popup: runs what a tap outside it would, true when it did.
    bool dismissesPopup(QWidget* receiver, QKeyEvent* event);
    static void focusInto(QWidget* scope);
    struct FocusReturn;
    void giveFocusBack(const std::shared_ptr<FocusReturn>& back);

    struct Entry {
        QPointer<QWidget> widget;
        Kind kind;
        bool fillWindow;
        std::shared_ptr<FocusReturn> focusReturn;  // dialogs only
    };
    QPointer<QWidget> m_root;
    std::vector<Entry> m_entries;
    int m_rootRouteId = -1;
};
