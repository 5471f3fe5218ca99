#include "app/store/store.h"

#include <cmath>

#include "app/preferences/pref_util.h"

void Store::init() {
    // The device state joins here (registered permanently) with the device link.
}

double ScaleController::parseScale(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return 1.0;
    return value;
}

void ScaleController::onInit() { scale.set(parseScale(PrefUtil::getValue<QString>("windowScale").value_or("1"))); }
