#pragma once
// One successful account reply: its code, desc and "data" as compact JSON
// text ("" when the member is absent or null).

#include <QString>

struct Response {
    QString code;
    QString desc;
    QString data;
};
