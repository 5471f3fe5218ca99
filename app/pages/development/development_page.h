#pragma once
// The developer page ("/development", which nothing in the application
// opens): a switch that stores "developerByRecorderSkipDeviceChanged" and a
// USB loopback test that sends 100 numbered test commands to a serial port
// and writes each exchange to the log under "UsbLoopbackTest". The test is
// not tied to the page: once started it runs its 100 rounds to the end.
// Each exchange blocks a worker thread (never the UI loop) for at most the
// 300 ms the host waits for an answer, plus the port handling. UI thread
// only otherwise.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"
#include "app/framework/observable.h"

class QLineEdit;

class DevelopmentState {
public:
    fw::Observable<bool> enableRecordWithoutDevice{false};
};

class DevelopmentLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr const char* kTag = "development";
    static constexpr const char* kLoopbackTag = "UsbLoopbackTest";
    static constexpr int kLoopbackRounds = 100;
    static constexpr int kLoopbackPauseMs = 30;

    explicit DevelopmentLogic(std::unique_ptr<DevelopmentState> state = std::make_unique<DevelopmentState>())
        : m_state(std::move(state)) {}

    DevelopmentState& state() { return *m_state; }
    void onInit() override;
    // Stores the switch's value and logs it.
    QCoro::Task<void> setEnableRecordWithoutDevice(bool value);
    // The loopback test on `path`; it touches no controller, so it outlives
    // the page.
    static QCoro::Task<void> testUsbLoopback(QString path);

private:
    std::unique_ptr<DevelopmentState> m_state;
};

class DevelopmentPage : public QWidget {
    Q_OBJECT
public:
    explicit DevelopmentPage(QWidget* parent = nullptr);
    DevelopmentLogic* logic() const { return m_logic; }

    // Asks for the port path; "开始测试" closes it and starts the test (an
    // empty path shows the error bar instead). A click outside closes it.
    void _showUsbLoopbackDialog();
    // What "开始测试" does with the typed text.
    static void startLoopback(const QString& typed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<DevelopmentLogic> m_logic;
};
