/*
 * Builds a page with a stored switch and a serial port test, and runs that test. The switch goes
 * through the controller, which updates the observable, stores the value and logs it; the binding
 * carries changes back to the toggle. The test takes another path: the dialog hands the typed text
 * to startLoopback, which starts a static coroutine that needs neither page nor controller. Each
 * round builds a frame, sends it on a worker thread, logs the outcome and pauses before the next.
 */
#include "app/pages/development/development_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/components/toast_util.h"
#include "app/config/style/development_style.h"
#include "app/config/theme_util.h"
#include "app/framework/clock_delay.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/models/usb/native_usb_util.h"
#include "app/models/usb/protocol_util.h"
#include "app/preferences/pref_util.h"
#include "app/utils/log_util.h"

namespace {

constexpr QColor kText = development_style::kText;
constexpr QColor kHint = development_style::kHint;

void loopLog(const QString& message) { LogUtil::info(DevelopmentLogic::kLoopbackTag, message); }

// A row of the list that runs `onClick` when clicked anywhere.
class ClickableRow : public QWidget {
public:
    ClickableRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, not on press, so a press that is dragged off the row and let go outside it
    // does nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

}  // namespace

void DevelopmentLogic::onInit() { m_state->enableRecordWithoutDevice.set(PrefUtil::isRecorderSkipDeviceChanged()); }

// Never suspends: the observable, the stored preference and the log line are all done in one go,
// and co_return is there to make the function a coroutine that startTask can take.
QCoro::Task<void> DevelopmentLogic::setEnableRecordWithoutDevice(bool value) {
    m_state->enableRecordWithoutDevice.set(value);
    PrefUtil::setRecorderSkipDeviceChanged(value);
    LogUtil::info(kTag, QStringLiteral("enableRecordWithoutDevice updated by: ") +
                            (value ? QStringLiteral("true") : QStringLiteral("false")));
    co_return;
}

// The path is taken by value because the coroutine goes on after its caller has returned; a
// reference would dangle at the first suspension.
QCoro::Task<void> DevelopmentLogic::testUsbLoopback(QString path) {
    // One trace is shared by all the rounds. A UUID without braces begins with eight hex digits
    // and a dash, so ten characters give something like "1b4e28ba-2".
    const QString trace = QUuid::createUuid().toString(QUuid::WithoutBraces).left(10);
    loopLog(QStringLiteral("开始 USB Loopback 测试，path: ") + path);
    const std::string port = path.toStdString();
    // The log counts from 0 and the command from 1: the first round logs [0] and sends optNum 1,
    // the last logs [99] and sends 100.
    for (int i = 0; i < kLoopbackRounds; ++i) {
        const std::string frame = usb::ProtocolUtil::appendRequestData(usb::Json{{"opt", 72028}, {"optNum", i + 1}});
        const QString index = QStringLiteral("[%1] ").arg(i);
        loopLog(index + QStringLiteral("发送: ") + QString::fromStdString(frame));
        // The exchange blocks until the recorder answers or 300 ms pass: a
        // worker waits for it, the UI loop does not.
        auto exchange = QtConcurrent::run(
            [port, frame, trace] { return NativeUsbUtil::sendUsbHexDataAndClose(port, frame, trace.toStdString()); });
        const engine::Result<std::optional<std::string>> answer = co_await exchange;
        std::optional<std::string> reply;
        // A failed exchange and a successful one without an answer both leave reply unset and are
        // logged as "null". An empty answer is logged as empty text, yet takes the same error
        // branch below.
        if (answer) reply = answer.value();
        loopLog(index + QStringLiteral("接收: ") + (reply ? QString::fromStdString(*reply) : QStringLiteral("null")));
        if (reply && !reply->empty()) {
            // A result code is no frame and decodes to nothing: the round
            // says so and the test goes on.
            const std::optional<usb::Json> payload = usb::ProtocolUtil::getJsonDataFromHex(*reply);
            if (payload) {
                loopLog(index + QStringLiteral("响应数据: ") + QString::fromStdString(payload->dump()));
            } else {
                LogUtil::error(kLoopbackTag, index + QStringLiteral("无响应或异常"));
            }
        } else {
            LogUtil::error(kLoopbackTag, index + QStringLiteral("无响应或异常"));
        }
        // The pause follows every round, failed ones and the last included. With 100 rounds of 30
        // ms the pauses alone take about 3 s; if no round gets an answer, the 300 ms waits bring
        // the test to about 33 s, plus the port handling.
        co_await fw::clockDelay(kLoopbackPauseMs);
    }
    loopLog(QStringLiteral("USB Loopback 测试完成"));
}

DevelopmentPage::DevelopmentPage(QWidget* parent) : QWidget(parent) {
    setObjectName("developmentPage");
    m_logic = fw::Registry::instance().put(std::make_unique<DevelopmentLogic>());
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(16);
    column->addWidget(ComponentStyle::plainLabel(QStringLiteral("开发者工具"), 20, kText, this, QFont::DemiBold));

    auto switchRow = new QWidget(this);
    switchRow->setObjectName("skipDeviceRow");
    auto row = new QHBoxLayout(switchRow);
    row->setContentsMargins(0, 8, 0, 8);
    row->addWidget(ComponentStyle::plainLabel(QStringLiteral("未插入设备可开启录音"), 14, kText, switchRow));
    row->addStretch(1);
    // The toggle's callback holds this guarded pointer instead of the page, so a controller that
    // has gone away turns a click into a no-op.
    QPointer<DevelopmentLogic> logic = m_logic;
    auto toggle = new CommonSwitch(
        m_logic && m_logic->state().enableRecordWithoutDevice(),
        [logic](bool value) {
            if (logic) fw::startTask(logic->setEnableRecordWithoutDevice(value), DevelopmentLogic::kTag);
        },
        switchRow);
    toggle->setObjectName("skipDeviceSwitch");
    // Keeps the toggle showing the observable's value when that changes by other means than a
    // click. The toggle is passed along as the owner of the binding, since the lambda uses its raw
    // pointer.
    if (m_logic)
        fw::bind(m_logic->state().enableRecordWithoutDevice, toggle, [toggle](bool v) { toggle->setValue(v); });
    row->addWidget(toggle);
    column->addWidget(switchRow);

    // Capturing the page is sound because the row is its child and is destroyed with it.
    auto loopback = new ClickableRow([this] { _showUsbLoopbackDialog(); }, this);
    loopback->setObjectName("loopbackRow");
    auto loopRow = new QHBoxLayout(loopback);
    loopRow->setContentsMargins(0, 8, 0, 8);
    loopRow->addWidget(new AssetImage(QStringLiteral("assets/icons/common/icon_usb.png"), QSize(24, 24), loopback));
    auto texts = new QVBoxLayout;
    texts->addWidget(ComponentStyle::plainLabel(QStringLiteral("USB 回环测试"), 14, kText, loopback));
    texts->addWidget(ComponentStyle::plainLabel(QStringLiteral("点击后输入串口路径进行测试"), 12, kHint, loopback));
    loopRow->addLayout(texts);
    loopRow->addStretch(1);
    column->addWidget(loopback);
    column->addStretch(1);
}

// Trimming comes first, so a text of spaces only counts as empty, and spaces pasted around a path
// do not reach the port name.
void DevelopmentPage::startLoopback(const QString& typed) {
    const QString path = typed.trimmed();
    if (path.isEmpty()) {
        ToastUtil::showMessageBar(QStringLiteral("错误"), QStringLiteral("串口路径不能为空"), std::chrono::seconds(3));
        return;
    }
    fw::startTask(DevelopmentLogic::testUsbLoopback(path), DevelopmentLogic::kLoopbackTag);
}

void DevelopmentPage::_showUsbLoopbackDialog() {
    // Created without a parent; it is handed to ModalDialog::show at the end, once all its
    // children are in place.
    auto content = new QWidget;
    content->setObjectName("loopbackDialog");
    content->setFixedWidth(360);
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(ComponentStyle::plainLabel(QStringLiteral("输入串口路径"), 16, kText, content, QFont::DemiBold));
    auto field = new QLineEdit(content);
    field->setObjectName("portPath");
    field->setPlaceholderText(QStringLiteral("/dev/cu.usbserial-xxxx"));
    field->setFont(ComponentStyle::appFont(14));
    column->addWidget(field);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto cancel = new CorvaneElevatedButton(
        QStringLiteral("取消"), [content] { ModalDialog::closeFrom(content, false); },
        {.type = CorvaneElevatedButtonType::info, .plain = true}, content);
    cancel->setObjectName("cancel");
    QPointer<QLineEdit> path(field);
    auto start = new CorvaneElevatedButton(
        QStringLiteral("开始测试"),
        [content, path] {
            // The text is copied out before the dialog closes, because the field belongs to the
            // content being closed. The follow-up callback carries its own copy and calls a static
            // function, so it needs neither the dialog nor the page.
            const QString typed = path ? path->text() : QString();
            ModalDialog::closeFrom(content, true, [typed] { startLoopback(typed); });
        },
        {.type = CorvaneElevatedButtonType::primary}, content);
    start->setObjectName("startTest");
    buttons->addWidget(cancel);
    buttons->addWidget(start);
    column->addLayout(buttons);
    ModalDialog::show(OverlayLayer::of(this), content, DialogLook{.radius = 8}, true);
}

// The theme is looked up on each paint instead of being kept, so any repaint after a theme change
// uses the right panel colour.
void DevelopmentPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool dark = ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark()).dark;
    p.setBrush(dark ? development_style::kPanelDark : development_style::kPanel);
    p.drawRoundedRect(rect(), 12, 12);
}

#include "moc_development_page.cpp"
