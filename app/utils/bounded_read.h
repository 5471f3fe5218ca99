#pragma once
// Reading a file whole, never more than a ceiling of it. Each caller names
// the ceiling of its own kind of file, far above its largest legitimate
// size, so that only a broken or planted file meets it: the size is checked
// before anything is read, and the read itself stops one byte past the
// ceiling (a file that grows while it is read is caught too). Pure file
// work, no log: any thread; the fuzz targets build it alone.

#include <QByteArray>
#include <QFile>
#include <QString>

#include "engine/result.h"

namespace bounded_read {

// The rest of an open file, or why not: its error, or "larger than N bytes".
engine::Result<QByteArray> readRest(QFile& file, qint64 maxBytes);
// The whole file at path; a missing or unreadable file gives its error.
engine::Result<QByteArray> readWhole(const QString& path, qint64 maxBytes);

}  // namespace bounded_read
