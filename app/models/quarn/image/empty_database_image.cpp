#include "app/models/quarn/image/empty_database_image.h"

#include <cstddef>

namespace quarn {

// In the source the build makes (embed_image.cmake).
extern const unsigned char kEmptyDatabaseBytes[];
extern const std::size_t kEmptyDatabaseSize;

std::span<const unsigned char> emptyDatabaseImage() { return {kEmptyDatabaseBytes, kEmptyDatabaseSize}; }

}  // namespace quarn
