// The bounds of one speech message: what passes as it came, what is cut and
// where, and the message that is refused unread; the waits before a speech
// session follows one the service closed.

#include <gtest/gtest.h>

#include "app/pages/record_session/live_session.h"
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
    EXPECT_TRUE(live::speechMessageFits(QByteArray(WebSocketUtil::kMaxMessageBytes, 'x')));
    EXPECT_FALSE(live::speechMessageFits(QByteArray(WebSocketUtil::kMaxMessageBytes + 1, 'x')));
}

// The waits before the tick may open a new speech session, for a row of
// sessions the service closed: each short one doubles the wait up to the
// cap, a good one (open long enough) lets the next open at the next tick.
TEST(SpeechReconnectBackoff, ShortSessionsWaitLongerAndAGoodOneResets) {
    using B = live::ReconnectBackoff;
    struct Step {
        qint64 openFor;  // how long the session that ended was open
        qint64 delay;    // the wait after it
    };
    const Step steps[] = {{100, 3000},
                          {100, 6000},
                          {0, 12000},
                          {1000, 24000},
                          {100, 48000},
                          {100, 60000},
                          {100, 60000},
                          {B::kGoodSessionMs, 0},
                          {100, 3000},
                          {B::kGoodSessionMs - 1, 6000},
                          {B::kGoodSessionMs + 5000, 0}};
    B backoff;
    EXPECT_TRUE(backoff.allows(0)) << "the first session opens at once";
    qint64 now = 1000;
    for (const Step& step : steps) {
        SCOPED_TRACE(now);
        const qint64 opened = now;
        now += step.openFor;
        backoff.ended(opened, now);
        EXPECT_EQ(backoff.delayMs(), step.delay);
        EXPECT_EQ(backoff.nextAtMs(), now + step.delay);
        if (step.delay > 0) {
            EXPECT_FALSE(backoff.allows(now + step.delay - 1));
        }
        EXPECT_TRUE(backoff.allows(now + step.delay));
        now += step.delay;
    }
}

}  // namespace
