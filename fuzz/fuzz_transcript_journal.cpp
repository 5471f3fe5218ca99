// A live transcript's journal as recovery reads it back after a crash:
// any bytes, with a line bound small enough for the fuzzer to cross.
#include "app/services/recording/transcript_journal.h"
#include "fuzz_support.h"

namespace {

constexpr qint64 kFuzzLineBound = 512;

bool sameContents(const engine::Result<TranscriptJournal::Contents>& a,
                  const engine::Result<TranscriptJournal::Contents>& b) {
    if (a.isOk() != b.isOk()) return false;
    if (!a.isOk()) return true;
    return a.value().jsonTypes == b.value().jsonTypes && a.value().enableTrans == b.value().enableTrans &&
           a.value().segments == b.value().segments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Scratch::write("live_transcript.journal", data, size);
    const QString file = QString::fromStdString(path);
    const auto read = TranscriptJournal::read(file, kFuzzLineBound);
    if (read) {
        for (const auto& [type, pieces] : read.value().segments) FUZZ_CHECK(!type.isNull());
    }
    // A line the process was still writing when it ended changes nothing.
    std::string torn(reinterpret_cast<const char*>(data), size);
    torn += "{\"jsonType\":\"ast_original\",\"index\":0,\"segm";
    fuzz::Scratch::write("live_transcript.journal", reinterpret_cast<const uint8_t*>(torn.data()), torn.size());
    FUZZ_CHECK(sameContents(read, TranscriptJournal::read(file, kFuzzLineBound)));
    // The default bound reads at least every record the small one does.
    const auto wide = TranscriptJournal::read(file);
    FUZZ_CHECK(wide.isOk() || !read.isOk());
    return 0;
}
