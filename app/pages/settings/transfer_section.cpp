// The transfer section: the switch that streams an internal recording to the
// recorder while it runs.

#include <QLabel>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/config/theme_util.h"
#include "app/framework/observable.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/settings_page_shared.h"

using settings_page::report;

// Returns a new section without a parent; build() calls this again after a scale change, so the
// switch takes its state from the controller and keeps none.
QWidget* SettingsPage::transferSection() {
    auto body = new QWidget;
    auto column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(8));
    // The callback holds a guarded copy because the controller can go away before the box; a
    // toggle then does nothing and is not reported.
    QPointer<SettingsLogic> logic = m_logic;
    auto box = new ImageCheckbox(
        logic && logic->recorderIsRealSendToDevice(),
        [logic](bool value) {
            if (!logic) return;
            logic->setRecorderIsRealSendToDevice(value);
            report(value ? "FD2508008001" : "FD2508008002");
        },
        {}, body);
    box->setObjectName("sendToDeviceBox");
    // The other direction: a change of the value made elsewhere also moves the box.
    if (logic) fw::bind(logic->recorderIsRealSendToDevice, box, [box](bool v) { box->setValue(v); });
    addSwitchRow(column, body, box, QStringLiteral("录音实时传输文件"), "sendToDeviceLabel",
                 QStringLiteral("内录中，将正在内录的文件实时传输至录音笔"));
    // Index 1 must match this section's place in build(), or heading and navigator name would
    // differ.
    return sectionWidget(sectionNames()[1], body, 16);
}
