#pragma once
// CheckedReplace: the one way the component replaces a file. The bytes go
// to a new temporary file beside the target (".sonvale-staging.<name>.<random>",
// locked while its write runs); every write, the sync and the
// close are checked, and only then does a rename put the file in place. On
// any failure the temporary file is removed, the old file stays exactly as
// it was and the caller gets the reason; success means the bytes are in
// the file system (and, when synced, on the device). Plain POSIX calls:
// buffered writers (QSaveFile in Qt 6.4) can report a commit whose last
// flush failed on a full disk.
// Any thread; blocking (small writes, an fsync when asked); logs nothing.

#include <QByteArray>
#include <QString>

#include <functional>

#include "engine/result.h"

class CheckedReplace {
public:
    enum class Sync {
        data,    // fsync the file and its folder: what the user would miss
        kernel,  // handed to the kernel only: a switch that is cheap to lose
    };
    enum class Mode {
        keep,   // the old file's permission bits; a new file gets 0666 less the umask
        owner,  // 0600 always: the file is the user's alone
    };
    struct Options {
        Sync sync = Sync::data;
        Mode mode = Mode::keep;
    };

    // Replaces (or creates) `path` with `bytes`. The folder must exist.
    static engine::Result<bool> write(const QString& path, const QByteArray& bytes, Options options);
    static engine::Result<bool> write(const QString& path, const QByteArray& bytes) {
        return write(path, bytes, Options{});
    }
    // Replaces (or creates) `to` with a copy of the regular file `from`,
    // synced; a source that cannot be read whole fails the copy.
    // `copied`, when given, hears the bytes of each block once it is written.
    static engine::Result<bool> copy(const QString& from, const QString& to,
                                     const std::function<void(qint64)>& copied = {});

    // What a sweep removed.
    struct Swept {
        int files = 0;
        qint64 bytes = 0;
    };
    enum class Naming {
        own,            // the staging files named as above
        ownAndEarlier,  // and the ".<name>.<random>.tmp" of earlier versions:
                        // only in a tree that is the program's alone
    };
    // Removes the staging files that no running write holds (a killed
    // process's) in `folder` and every folder below it; links are not
    // followed and nothing else is touched.
    static Swept sweepTree(const QString& folder, Naming naming);
    // The same in the folder of `target` for the staging files of `target`.
    static Swept sweepFor(const QString& target);

    // Tests: called with the staging file's path once it holds every byte,
    // before it takes the target's name.
    static void setStagedObserverForTesting(std::function<void(const QString& staging)> observer);
};
