/*
 * Cuts one parsed result in place so that the work of showing it has a ceiling. clipSpeechResult
 * first limits src and dst separately, then the number of words, then walks the words in order
 * while one text budget runs down across them. The walk ends at the first candidate that does not
 * fit.
 */
#include "app/pages/record_session/speech_result_bounds.h"

namespace live {

bool speechMessageFits(const QByteArray& message) { return message.size() <= WebSocketUtil::kMaxMessageBytes; }

namespace {

bool clipText(QString& text) {
    if (text.size() <= kMaxTextUnits) return false;
    // Never split a surrogate pair.
    const qsizetype cut = text[kMaxTextUnits - 1].isHighSurrogate() ? kMaxTextUnits - 1 : kMaxTextUnits;
    text.truncate(cut);
    return true;
}

bool clipText(std::optional<QString>& text) { return text && clipText(*text); }

}  // namespace

bool clipSpeechResult(AstResultResponse& result) {
    // The single | runs both calls; || would leave dst uncut whenever src was cut.
    bool clipped = clipText(result.src) | clipText(result.dst);
    if (!result.ws) return clipped;
    auto& words = *result.ws;
    if (words.size() > size_t(kMaxWords)) {
        words.resize(size_t(kMaxWords));
        clipped = true;
    }
    // Every candidate's text is shown, and a paragraph mark adds a line
    // feed: they share one budget, and what comes after it is spent goes.
    qsizetype room = kMaxTextUnits;
    for (size_t i = 0; i < words.size(); ++i) {
        auto& candidates = words[i].cw;
        if (candidates.size() > size_t(kMaxCandidates)) {
            candidates.resize(size_t(kMaxCandidates));
            clipped = true;
        }
        for (size_t c = 0; c < candidates.size(); ++c) {
            AstStructCwResponse& candidate = candidates[c];
            const qsizetype cost = candidate.w.size() + (candidate.wp == u"g" ? 1 : 0);
            if (cost <= room) {
                room -= cost;
                continue;
            }
            qsizetype cut = room;
            if (cut > 0 && cut < candidate.w.size() && candidate.w[cut - 1].isHighSurrogate()) --cut;
            if (cut < candidate.w.size()) candidate.w.truncate(cut);
            // With 3 units left, a 3-unit word marked "g" costs 4: its text stays and the mark
            // goes. A longer word cut to 2 to spare a surrogate pair keeps its mark, which fills
            // the last unit.
            if (candidate.w.size() >= room) candidate.wp.clear();
            candidates.resize(c + 1);
            words.resize(i + 1);
            return true;
        }
    }
    return clipped;
}

}  // namespace live
