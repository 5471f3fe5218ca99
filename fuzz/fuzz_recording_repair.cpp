// The two repairs that rewrite a user's recording in place at recovery: the
// WAV header made true to the frames there, and a torn last Opus record cut
// off. The first byte picks the repair, the rest is the file. Besides the
// sanitizers: the audio bytes are never changed, only a trailing half frame
// or a torn last record goes, the header names what is there, and a second
// run changes nothing.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "app/services/recording/recording_recovery.h"
#include "fuzz_support.h"

namespace {

QByteArray readFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

quint32 u32At(const QByteArray& bytes, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

void checkWav(const QByteArray& input, const std::string& path) {
    const auto repaired = live::repairWavFile(QString::fromStdString(path));
    FUZZ_CHECK(repaired.isOk());
    const QByteArray after = readFile(path);
    if (input.size() < 44) {
        FUZZ_CHECK(repaired.value() == 0 && after == input);  // no audio: left as it is
        return;
    }
    const std::int64_t data = (input.size() - 44) & ~std::int64_t(1);
    FUZZ_CHECK(repaired.value() == data);
    FUZZ_CHECK(after.size() == 44 + data);
    FUZZ_CHECK(after.mid(44) == input.mid(44, int(data)));  // the audio itself untouched
    FUZZ_CHECK(after.left(4) == "RIFF" && after.mid(8, 8) == "WAVEfmt " && after.mid(36, 4) == "data");
    FUZZ_CHECK(u32At(after, 4) == quint32(36 + data) && u32At(after, 40) == quint32(data));
    const auto again = live::repairWavFile(QString::fromStdString(path));
    FUZZ_CHECK(again.isOk() && again.value() == data && readFile(path) == after);
}

void checkOpus(const QByteArray& input, const std::string& path) {
    const auto trimmed = live::trimOpusFile(QString::fromStdString(path));
    FUZZ_CHECK(trimmed.isOk());
    const QByteArray after = readFile(path);
    FUZZ_CHECK(input.startsWith(after));  // only ever cut at the end
    // The kept part is whole records, as many as answered.
    std::int64_t records = 0;
    int at = 0;
    while (at + 2 <= after.size()) {
        const int length = (quint8(after[at]) << 8) | quint8(after[at + 1]);
        if (length == 0 || length > 1276) break;
        FUZZ_CHECK(at + 2 + length <= after.size());
        at += 2 + length;
        ++records;
    }
    FUZZ_CHECK(records == trimmed.value());
    // Something cut means the rest was one torn record: never audio after it.
    if (after.size() < input.size()) {
        FUZZ_CHECK(at == after.size());
        const QByteArray cut = input.mid(after.size());
        if (cut.size() >= 2) {
            const int length = (quint8(cut[0]) << 8) | quint8(cut[1]);
            FUZZ_CHECK(length > 0 && length <= 1276 && 2 + length > cut.size());
        }
    }
    const auto again = live::trimOpusFile(QString::fromStdString(path));
    FUZZ_CHECK(again.isOk() && again.value() == trimmed.value() && readFile(path) == after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool wav = (data[0] & 1) == 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const std::string path = fuzz::Scratch::write(wav ? "input.wav" : "input.opus", data + 1, size - 1);
    if (wav)
        checkWav(input, path);
    else
        checkOpus(input, path);
    return 0;
}
