#pragma once
// The colours of transcript pieces: what the logic writes into a piece's
// `color` and how a view reads it back. Pure, any thread.

#include <QRgb>
#include <QString>

#include <optional>

namespace transcript {

inline const QString kIntermediateColor = QStringLiteral("#0571E7");
inline const QString kFinalColor = QStringLiteral("#00040A");
constexpr QRgb kHighlightColor = 0xFF0571E7;
constexpr QRgb kOpaqueBlack = 0xFF000000;

// "FF" and the digits after the leading character, read as one hexadecimal
// number whose low 32 bits are alpha, red, green and blue; absent or
// unreadable digits give opaque black.
QRgb readPieceColor(const std::optional<QString>& color);

}  // namespace transcript
