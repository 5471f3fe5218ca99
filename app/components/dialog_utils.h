#pragma once
// The shared modal dialogs. UI thread only. Each entry shows its dialog and
// completes when the user answers (a button or the close icon); a dialog that
// is destroyed without an answer completes with false.

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class DialogUtils {
public:
    // "提示" with the message and the buttons "取消" (false, then onCancel),
    // "保存两者" (true, then onKeepBoth) and "替换" (true, then onReplace).
    static QCoro::Task<bool> showCommonDialog(const QString& message, std::function<void()> onCancel,
                                              std::function<void()> onKeepBoth, std::function<void()> onReplace);
    // The question asked when the user exits during a transfer to the
    // recorder; true means exit.
    static QCoro::Task<bool> showAppExitWhenTransFileDialog();
};
