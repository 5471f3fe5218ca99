#pragma once
// The update window (620 × 444 in its dialog): the change log, then the
// download's progress and time left, then its result, with the buttons of
// each status. It shows the shared DownloadController (registered if none
// is) and follows it while it lives, so a window opened during a download
// shows its progress at once. Only its buttons close it. Without an
// installer command its first view says the version comes through the
// system's packages and offers no download. UI thread only.

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/models/update/download_controller.h"
#include "app/models/update/update_records.h"
#include "app/services/update/update_windows.h"

class QLabel;
class QHBoxLayout;
class QStackedWidget;

class UpdateDialogWindow : public QWidget {
    Q_OBJECT
public:
    using Actions = UpdateWindowActions;
    static constexpr int kCancelDelayMs = 300;

    UpdateDialogWindow(AppUpdateData data, Actions actions, QWidget* parent = nullptr);
    // Opens the window through DialogUtils::openUpdateWindow.
    static QCoro::Task<void> open(AppUpdateData data, Actions actions);
    // This window and UpdateDialog's prompt, as the updater shows them
    // (AppUpdater::setWindows, set by the component's wiring).
    static UpdateWindows updateWindows();

    static QString statusLine(DownloadStatus status);

private:
    void showStatus(DownloadStatus status);
    void close(const std::function<void()>& then);

    AppUpdateData m_data;
    Actions m_actions;
    DownloadController* m_controller;
    QLabel* m_statusLine;
    QStackedWidget* m_middle;
    QLabel* m_pausedOrLeft;
    QWidget* m_buttons;
    QHBoxLayout* m_buttonRow;
};

// The 10-px progress bar of the window.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
};
