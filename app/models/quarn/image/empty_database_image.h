#pragma once
// The database file a first start makes (quarn::newDatabaseFile: the schema,
// the journals, the owner's indexes and the search index, switched to WAL),
// made at build time by that same code and kept in the component, so that a
// first start writes it instead of running some forty statements of schema
// SQL (QuarnStore::openFile's `image`).

#include <span>

namespace quarn {

std::span<const unsigned char> emptyDatabaseImage();

}  // namespace quarn
