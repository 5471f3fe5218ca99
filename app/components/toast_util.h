#pragma once
// Toasts: short notices over the window that go away by themselves. UI
// thread only; each call shows its toast and returns at once.

#include <QString>

#include <chrono>

class ToastUtil {
public:
    static void showWarning(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(1));
    static void showSuccess(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(1));
    static void showInfo(const QString& text);

    // A notice of the same look in the middle of the window rather than
    // near its top (the outcome of an export).
    enum class Look { warning, success, info };
    static void showInMiddle(Look look, const QString& text, std::chrono::milliseconds duration);

    // A message bar across the top of the window: a bold title over the
    // message, on a dark strip, for `duration` (the developer page's errors).
    static void showMessageBar(const QString& title, const QString& message, std::chrono::milliseconds duration);
};
