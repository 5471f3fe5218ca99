#pragma once
// Reading a transcript file back (a JSON array of segments). UI thread;
// blocking for one small file read. Failures log under "fileUtil".

#include <QString>

#include <vector>

#include "app/models/tovmar/segment.h"
#include "engine/result.h"

class TranscriptFile {
public:
    // The transcript in a file, or why it cannot be had (logged): the file
    // is missing, unreadable or malformed in any part.
    static engine::Result<std::vector<tovmar::Segment>> readTranscript(const QString& path);
    // The same, with an empty list for a transcript that cannot be had.
    static std::vector<tovmar::Segment> readJsonFile(const QString& path);
};
