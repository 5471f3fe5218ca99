#pragma once
// The folder choice of the export: an interface, so tests answer it
// themselves. UI thread only; chooseDirectory shows its dialog without
// blocking the event loop and completes when the user has answered.

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

struct DirectoryChoice {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QString path;   // Chosen: the folder
    QString error;  // Failed: why the dialog could not be shown
};

class DirectoryPicker {
public:
    virtual ~DirectoryPicker() = default;
    // An empty title or initial folder means the dialog's own default.
    virtual QCoro::Task<DirectoryChoice> chooseDirectory(QWidget* parent, QString title, QString initialFolder) = 0;
};

// The desktop's folder dialog (QFileDialog, folders only), modal to and
// transient for parent's window (the main window when that is a popup or
// hidden), starting in the user's home when no initial folder exists.
// Closing or destroying it counts as cancelled.
class DesktopDirectoryPicker : public DirectoryPicker {
public:
    QCoro::Task<DirectoryChoice> chooseDirectory(QWidget* parent, QString title, QString initialFolder) override;
};
