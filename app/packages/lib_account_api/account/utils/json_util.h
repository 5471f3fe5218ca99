#pragma once
// Re-indents JSON text with one tab per level; "" for empty or unreadable
// input (traced under "JSONUtil" without the input). Any thread.

#include <QString>

class JSONUtil {
public:
    static QString formatJson(const QString& json);
};
