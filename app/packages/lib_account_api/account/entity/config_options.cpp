/*
 * Makes trace ids and cuts the AES key text from the secret.
 */
#include "app/packages/lib_account_api/account/entity/config_options.h"

#include <QUuid>

QString RequestBase::traceId() { return QUuid::createUuid().toString(QUuid::Id128); }

std::optional<QString> ConfigOptions::encryptKeySecret() const {
    // A secret of 15 characters gives none; one of 16 passes whole.
    if (!accessKeySecret || accessKeySecret->size() < 16) return std::nullopt;
    return accessKeySecret->left(16);
}
