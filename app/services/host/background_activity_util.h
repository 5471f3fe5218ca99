#pragma once
// Keeps the PC awake while a transfer to the recorder runs, through the host
// channel "background_activity_factory". UI thread only. A failure is logged
// and never reaches the caller; both complete when the host has answered.

#include <qcoro/qcorotask.h>

class BackgroundActivityUtil {
public:
    static QCoro::Task<void> beginBackgroundTask();
    static QCoro::Task<void> endBackgroundTask();
};
