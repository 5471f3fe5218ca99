/*
 * Registers the permanent device state and turns the stored scale text into the number that the
 * scale's observers read.
 */
#include "app/store/store.h"

#include <cmath>

#include "app/framework/registry.h"
#include "app/models/usb/device_state.h"
#include "app/preferences/pref_util.h"

void Store::init() { fw::Registry::instance().putPermanent(std::make_unique<DeviceState>()); }

double ScaleController::parseScale(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return 1.0;
    return value;
}

void ScaleController::onInit() { scale.set(parseScale(PrefUtil::getValue<QString>("windowScale").value_or("1"))); }

#include "moc_store.cpp"
