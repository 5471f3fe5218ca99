#pragma once
// The small update prompt, 408 wide: "发现新版本 v<name>", the change log in
// a 132-px scrolling area, "取消" (and the close icon) closing it, and
// "安装", which runs onConfirm with the prompt's content and leaves closing
// to it. A tap outside does not close it. Without an installer command it
// says the version comes through the system's packages and offers only
// "知道了" ("OK"), which closes it. UI thread only.

#include <QString>
#include <QWidget>

#include <functional>

class ModalDialog;

class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 408;
    static constexpr int kChangeLogHeight = 132;
    using Confirm = std::function<void(QWidget* content)>;

    UpdateDialog(const QString& versionName, const QString& changeLog, Confirm onConfirm, QWidget* parent = nullptr);
    // Shows the prompt over the root window; null before there is one.
    static ModalDialog* show(const QString& versionName, const QString& changeLog, Confirm onConfirm);
};
