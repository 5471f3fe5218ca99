// The bounds of one speech message: what passes as it came, what is cut and
// where, and the message that is refused unread.

#include <gtest/gtest.h>

#include "app/pages/record_session/speech_result_bounds.h"

namespace {

AstStructWsResponse position(std::vector<QString> candidates, const char* mark = "n") {
    AstStructWsResponse ws;
    for (QString& w : candidates) {
        AstStructCwResponse cw;
        cw.w = std::move(w);
        cw.wp = QString::fromLatin1(mark);
        ws.cw.push_back(std::move(cw));
    }
    return ws;
}

// Every candidate's text with its paragraph marks, as the lists show them.
QString shown(const AstResultResponse& r) {
    QString out;
    for (const auto& ws : r.ws.value_or(std::vector<AstStructWsResponse>{}))
        for (const auto& cw : ws.cw) out += cw.w + (cw.wp == u"g" ? "\n" : "");
    return out;
}

TEST(SpeechResultBounds, ARealResultPassesAsItCame) {
    AstResultResponse r;
    r.ws = std::vector<AstStructWsResponse>{position({"今天"}), position({"开会", "开会了"}, "g")};
    r.dst = QStringLiteral("We meet today.");
    const AstResultResponse before = r;
    EXPECT_FALSE(live::clipSpeechResult(r));
    EXPECT_EQ(r, before);
}

TEST(SpeechResultBounds, AnOversizeResultIsCutToTheBounds) {
    const QString huge(200'000, u'字');
    QString pairAtTheCut(live::kMaxTextUnits - 1, u'a');
    pairAtTheCut += QString::fromUtf16(u"\U0001F600");  // a surrogate pair across the bound
    struct Case {
        const char* name;
        std::vector<AstStructWsResponse> words;
        qsizetype shownUnits;  // after the cut
        size_t positions;
    } cases[] = {
        {"one huge word", {position({huge}), position({"x"})}, live::kMaxTextUnits, 1},
        {"many words", std::vector<AstStructWsResponse>(5000, position({"a"})), live::kMaxWords,
         size_t(live::kMaxWords)},
        {"many candidates", {position(std::vector<QString>(100, "b"))}, live::kMaxCandidates, 1},
        {"paragraph marks count", std::vector<AstStructWsResponse>(3000, position({"a"}, "g")), live::kMaxTextUnits,
         2000},
        {"a pair is never split", {position({pairAtTheCut})}, live::kMaxTextUnits - 1, 1},
    };
    for (Case& c : cases) {
        AstResultResponse r;
        r.ws = c.words;
        EXPECT_TRUE(live::clipSpeechResult(r)) << c.name;
        EXPECT_EQ(shown(r).size(), c.shownUnits) << c.name;
        EXPECT_EQ(r.ws->size(), c.positions) << c.name;
        EXPECT_FALSE(live::clipSpeechResult(r)) << c.name << ": a cut result is within the bounds";
    }

    AstResultResponse translated;
    translated.src = huge;
    translated.dst = huge;
    EXPECT_TRUE(live::clipSpeechResult(translated));
    EXPECT_EQ(translated.src->size(), live::kMaxTextUnits);
    EXPECT_EQ(translated.dst->size(), live::kMaxTextUnits);
}

TEST(SpeechResultBounds, AMessageOverTheByteBoundIsRefused) {
    EXPECT_TRUE(live::speechMessageFits(QByteArray(live::kMaxMessageBytes, 'x')));
    EXPECT_FALSE(live::speechMessageFits(QByteArray(live::kMaxMessageBytes + 1, 'x')));
}

}  // namespace
