#include "app/components/transcript/transcript_colors.h"

namespace transcript {

QRgb readPieceColor(const std::optional<QString>& color) {
    if (!color || color->isEmpty()) return kOpaqueBlack;
    const QString digits = QStringLiteral("FF") + color->mid(1);
    // The number is a signed 64-bit one: with the leading FF, 16 digits
    // already overflow it.
    if (digits.size() > 15) return kOpaqueBlack;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok) return kOpaqueBlack;
    return QRgb(value & 0xFFFFFFFFu);
}

}  // namespace transcript
