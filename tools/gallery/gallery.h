#pragma once
// What every scene of the gallery draws on: the 1100 × 668 window with its
// overlay layer, a fresh page per scene, the fake clock, and saving the window
// or one widget as <folder>/<scene>.png; the page in a theme's colour that
// the transcript and settings scenes stand on; and one entry per family of
// scenes, each in a file of its own, run by main.cpp in this order.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QString>
#include <QTextStream>
#include <QWidget>

#include "app/components/component_style.h"
#include "app/components/font_size_selector.h"
#include "app/components/overlay_layer.h"
#include "app/framework/fake_clock.h"
#include "tools/gallery/gallery_style.h"

namespace gallery {

// The page behind the overlay: the scaffold background of the light theme.
class Page : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), gallery_style::kStage); }
};

class Gallery {
public:
    explicit Gallery(QString folder) : m_folder(std::move(folder)) {
        m_window.resize(1100, 668);
        m_root = new QWidget(&m_window);
        m_root->setGeometry(0, 0, 1100, 668);
        m_window.show();
        m_layer = OverlayLayer::install(m_root);
    }

    // A fresh page for the next scene: nothing of the last one remains.
    QWidget* page() {
        m_layer->closeAll();
        FontSizeSelectorOverlay::hide();
        m_clock.advance(60'000);  // lets the toasts of the last scene go
        delete m_page;
        m_page = new Page(m_root);
        m_page->setGeometry(m_root->rect());
        m_page->lower();
        m_page->show();
        settle();
        return m_page;
    }

    bool save(const QString& name) {
        settle();
        const QString path = QDir(m_folder).filePath(name + ".png");
        const bool ok = m_window.grab().save(path);
        QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
        m_failures += ok ? 0 : 1;
        return ok;
    }

    // Only the widget, at its own size.
    bool saveWidget(const QString& name, QWidget* widget) {
        settle();
        const QString path = QDir(m_folder).filePath(name + ".png");
        const bool ok = widget->grab().save(path);
        QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
        m_failures += ok ? 0 : 1;
        return ok;
    }

    QWidget* caption(const QString& text, int x, int y) {
        auto label = ComponentStyle::plainLabel(text, 12, gallery_style::kCaption, m_page);
        label->move(x, y);
        label->adjustSize();
        label->show();
        return label;
    }

    template <typename W>
    W* place(W* widget, int x, int y) {
        widget->setParent(m_page);
        widget->move(x, y);
        widget->show();
        return widget;
    }

    static void hover(QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QEnterEvent event(at, w->mapToGlobal(at), w->mapToGlobal(at));
        QApplication::sendEvent(w, &event);
    }

    void advance(int ms) { m_clock.advance(ms); }
    static void flush() { settle(); }
    int failures() const { return m_failures; }

private:
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString m_folder;
    fw::FakeClock m_clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed m_installed{m_clock};
    QWidget m_window;
    QWidget* m_root = nullptr;
    QWidget* m_page = nullptr;
    OverlayLayer* m_layer = nullptr;
    int m_failures = 0;
};

// A page in the theme's scaffold colour holding only the body panel.
class ThemedPage : public QWidget {
public:
    ThemedPage(QColor background, QWidget* parent) : QWidget(parent), m_background(background) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_background); }

private:
    QColor m_background;
};

// The buttons, switch, check box, icons, tooltips, toasts, font-size picker,
// dropdowns and input fields (controls.cpp).
void controlScenes(Gallery& g);
// Every DialogUtils entry, the three dialog layouts, the update prompt and
// the update window (dialogs.cpp).
void dialogScenes(Gallery& g);
// The live waveform in its two boxes (waveforms.cpp).
void waveformScenes(Gallery& g);
// The home cards' language pickers, chips and marquee (home_cards.cpp).
void homeCardScenes(Gallery& g);
// The transcript lists on a session page's body panel (transcripts.cpp).
void transcriptScenes(Gallery& g);
// The file library's menus, sort list, selection bar and dialogs
// (file_library.cpp).
void fileLibraryScenes(Gallery& g);
// The settings page, its sections and dialogs (settings.cpp).
void settingsScenes(Gallery& g);

}  // namespace gallery
