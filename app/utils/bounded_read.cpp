#include "app/utils/bounded_read.h"

#include <algorithm>

namespace bounded_read {

namespace {

// Reads go in steps of this much, so a file that lies about its size (one
// still growing, a pseudo file that says 0) costs no more than its bytes.
constexpr qint64 kStepBytes = 1 << 20;

engine::Result<QByteArray> tooLarge(qint64 maxBytes) {
    return engine::Result<QByteArray>::fail("larger than " + std::to_string(maxBytes) + " bytes");
}

}  // namespace

engine::Result<QByteArray> readRest(QFile& file, qint64 maxBytes) {
    const qint64 left = std::max<qint64>(file.size() - file.pos(), 0);
    if (left > maxBytes) return tooLarge(maxBytes);
    QByteArray bytes;
    // The size said, and one byte past it: a file that did not grow is
    // read in one step into a buffer that fits it.
    qint64 want = left + 1;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(want));
        const qint64 got = file.read(bytes.data() + at, want);
        if (got < 0) return engine::Result<QByteArray>::fail(file.errorString().toStdString());
        bytes.resize(at + qsizetype(got));
        if (bytes.size() > maxBytes) return tooLarge(maxBytes);
        if (got == 0 || (got < want && file.atEnd())) break;
        // One byte past the ceiling tells a file that grew past it.
        want = std::min(kStepBytes, maxBytes + 1 - bytes.size());
    }
    return engine::Result<QByteArray>::ok(std::move(bytes));
}

engine::Result<QByteArray> readWhole(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return engine::Result<QByteArray>::fail(file.errorString().toStdString());
    return readRest(file, maxBytes);
}

}  // namespace bounded_read
