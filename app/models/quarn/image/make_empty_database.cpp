// Writes the database file a first start makes to the path given, by the
// code that makes it (for the image the component keeps).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/models/quarn/quarn_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // A file already there would be kept, not made again.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::perror(path.c_str());
        return 1;
    }
    std::vector<quarn::OpenedFile::Line> log;
    const quarn::Status made = quarn::newDatabaseFile(path, {}, log);
    for (const auto& line : log) std::fprintf(stderr, "%s\n", line.text.toLocal8Bit().constData());
    if (!made) std::fprintf(stderr, "%s\n", made.error().c_str());
    // Without its search index the file would serve, but it is not the one to keep.
    return made && log.empty() ? 0 : 1;
}
