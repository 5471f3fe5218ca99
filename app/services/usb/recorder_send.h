#pragma once
// The send of one stored project to the recorder: whether a request is
// taken (the file library's row menu asks) and the transfer queue's step
// that starts the send. What it has to tell the user (a refusal's warning,
// the question on a tray exit during the send) goes out through hooks the
// component's wiring (app/main) sets once, wired to the file library's
// toasts and dialogs; unset, nothing is shown and a tray exit goes ahead.
// UI thread only.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"

class UsbTransferFileAbortController;

class RecorderSend {
public:
    struct Hooks {
        // A refusal: "等待传输", "请先连接设备", "该文件正在传输中".
        std::function<void(const QString& text)> showWarning;
        // Asked when the user exits from the tray during the send; true
        // exits. `context` is the object that asked for the send while it
        // lives, else null.
        std::function<QCoro::Task<bool>(QObject* context)> askExitDuringSend;
    };
    // Set once; a second set while hooks are in place is refused (a wiring
    // fault). clearHooks takes them back.
    static void setHooks(Hooks hooks);
    static void clearHooks();

    // A request to send `projectId`: refused with "等待传输" while the
    // queue runs any task; otherwise the stored record (read by
    // `storedRecord` only then; none: refused quietly) is reported and
    // queued. False when refused.
    static bool request(QObject* context, int64_t projectId,
                        const std::function<std::optional<quarn::ProjectInfo>(int64_t)>& storedRecord);
    // The transfer queue's step for one project: refuses without a recorder
    // or while the record is transferring, else sends with the exit check in
    // place for the length of the send. It never touches the controller,
    // which may be gone before the send ends; a failed send is passed on.
    static QCoro::Task<void> run(QObject* context, quarn::ProjectInfo project,
                                 std::shared_ptr<UsbTransferFileAbortController> controller);
};
