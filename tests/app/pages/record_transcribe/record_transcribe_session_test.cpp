// The live transcription session against the real parts: the card starts
// it, the host records a tone from the private PulseAudio server, the
// cloud simulator's speech service recognises the Opus packets, and the
// save leaves the files, records and project fields behind; pause, the
// language, and every end with its races.
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "app/components/modal_dialog.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/project_file/project_file_util.h"
#include "app/pages/record_session/speech_result_pump.h"
#include "app/services/recording/recording_recovery.h"
#include "app/services/recording/transcript_journal.h"
#include "tests/app/pages/record_transcribe/session_fixture.h"
#include "tests/support/hostile_speech_server.h"
#include "tests/support/sanitizer.h"

namespace record_transcribe {
namespace {

using Json = nlohmann::ordered_json;

// A file that cannot be opened reads as empty text, so the caller's comparison or decoding fails
// instead of this helper.
std::string readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// The process's peak resident memory since the last reset.
long long peakKb() {
    // The line reads like "VmHWM:   51200 kB": substr(6) drops the key, and stoll skips the blanks
    // and stops before the unit. Without such a line the answer is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

// Starts at -1 so that a first piece at 0 passes; equal times pass too. A piece without a start
// time ends the check at once, as the next line would read an empty optional.
void expectRising(const tovmar::SegmentList& segments) {
    std::int64_t last = -1;
    for (const auto& s : segments) {
        ASSERT_TRUE(s.attributes.shorthandStart);
        EXPECT_GE(*s.attributes.shorthandStart, last) << "times rise across sockets";
        last = *s.attributes.shorthandStart;
    }
}

TEST(RecordTranscribeRules, TimeTextPcmDurationAndSummary) {
    // 32 bytes make a millisecond: 566,400,000 / 32 = 17,700,000 ms, which is 4 h 55 min.
    EXPECT_EQ(live::pcmBytesToMs(566'400'000), 17'700'000);
    EXPECT_EQ(live::pcmBytesToMs(16), 1) << "half a millisecond rounds up";
    auto seg = [](int n) { return tovmar::Segment{QString(n, u'字'), {}}; };
    // Pieces are taken whole until the text is long enough. The first of 80 characters is enough
    // and is not cut; of four pieces of 20 the third still goes in at 40, and the fourth is left
    // out at 60.
    EXPECT_EQ(live::transcriptSummary({seg(80), seg(5)}).size(), 80);
    EXPECT_EQ(live::transcriptSummary({seg(20), seg(20), seg(20), seg(20)}).size(), 60);
    EXPECT_EQ(live::transcriptSummary({}), "");
}

TEST(RecordTranscribeRules, ResultsReplaceTheIntermediateAndKeepFinals) {
    // No fixture here: the logic is built from its arguments alone and the results are handed to
    // it directly, so no host or service takes part.
    RecordTranscribeLogic logic(QVariantList{1, true, "meeting"});
    // Type 0 is a final result; type 1 is an intermediate one, which the next result replaces.
    auto result = [](qint64 type, const char* word) {
        AstResultResponse r;
        r.type = type;
        r.bg = 0;
        r.ed = 10;
        r.ws = std::vector<AstStructWsResponse>{{{{0, word, "g", "", 0, 0, 0}}, 0, 0}};
        return r;
    };
    // "a" opens a piece, "ab" replaces it and the final "abc" closes it, so three results leave
    // one piece. "d" finds a closed piece before it and opens a second.
    logic.handleAstTranscribeStructEvent(result(1, "a"), "cn");
    logic.handleAstTranscribeStructEvent(result(1, "ab"), "cn");
    logic.handleAstTranscribeStructEvent(result(0, "abc"), "cn");
    ASSERT_EQ(logic.state.segments.size(), 1u);
    // The final word gets a line end, so that the words after it start on a line of their own.
    EXPECT_EQ(logic.state.segments[0].insert, "abc\n");
    EXPECT_TRUE(logic.state.segments[0].attributes.isFinal);
    EXPECT_EQ(logic.state.segments[0].attributes.shorthandLanguage, "cn");
    EXPECT_EQ(logic.state.segments[0].attributes.color, "#00040A");
    logic.handleAstTranscribeStructEvent(result(1, "d"), "en");
    ASSERT_EQ(logic.state.segments.size(), 2u);
    EXPECT_FALSE(logic.state.segments[1].attributes.isFinal);
}

// A session whose socket goes, as a pause, a drop or a language change ends it.
class SocketChange : public RecordTranscribeLogic {
public:
    // Built with the same arguments as the plain logic above. The using line below makes the
    // method that closes an open last piece callable from the test.
    SocketChange() : RecordTranscribeLogic(QVariantList{1, true, "meeting"}) {}
    using RecordTranscribeLogic::finalizeTrailingIntermediate;
};

TEST(RecordTranscribeRules, ASocketChangeKeepsThePiecesApart) {
    auto result = [](qint64 type, const char* word) {
        AstResultResponse r;
        r.type = type;
        r.bg = 0;
        r.ed = 10;
        // As the service words them: only a final result's word ends its line.
        r.ws = std::vector<AstStructWsResponse>{{{{0, word, type == 0 ? "g" : "n", "", 0, 0, 0}}, 0, 0}};
        return r;
    };
    // The session's segments and the screen's list are separate and take the same results, so both
    // are fed here and both must close their last piece in the same way.
    SocketChange logic;
    TranscribeLogic view;
    // Each socket brings a final "w3" and an intermediate "w10", then goes. Closing makes it
    // "w10\n" and final; left open, it would be replaced by the next socket's "w3".
    for (int socket = 0; socket < 2; ++socket) {
        for (auto [type, word] : {std::pair{0, "w3"}, {1, "w10"}}) {
            logic.handleAstTranscribeStructEvent(result(type, word), "en");
            view.handleAstTranscribeStructEvent(result(type, word), "en");
        }
        logic.finalizeTrailingIntermediate();
        live::finalizeTrailing(&view, live::Joint::lineEnd);
    }
    EXPECT_EQ(live::transcriptSummary(logic.state.segments.toVector()), "w3\nw10\nw3\nw10\n");
    QString shown;
    for (const auto& piece : view.state().segmentList()) {
        EXPECT_TRUE(piece.attributes.isFinal);
        shown += piece.insert.value_or(QString());
    }
    EXPECT_EQ(shown, "w3\nw10\nw3\nw10\n");
    // A piece that already ends its line, or has no text, gets nothing more.
    logic.finalizeTrailingIntermediate();
    // Still two pieces from each of two sockets: closing again adds neither a piece nor a second
    // line end.
    EXPECT_EQ(logic.state.segments.size(), 4u);
    logic.handleAstTranscribeStructEvent(result(1, ""), "en");
    logic.finalizeTrailingIntermediate();
    // The "?" tells a missing text from an empty one: the piece must hold an empty text, not none.
    EXPECT_EQ(logic.state.segments.back().insert.value_or("?"), "");
}

TEST_F(SessionTest, RecordTranscribeTranscriptionOnFromTheCardToTheSavedProject) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    // Time for the picker's first report to arrive; if that opened a second session, the counts
    // below would be 2.
    settle(500);
    EXPECT_EQ(astRequests(), 1) << "one session: the picker's first report keeps it";
    EXPECT_EQ(sim().speech().connections().size(), 1u);
    EXPECT_EQ(countOf(eventIds(), "FD2504005001"), 1);
    playTone(3.0);
    ASSERT_TRUE(waitTone());
    // Two pieces at least, so that the checks on order and on finals have something to compare.
    // Recognition may still be running when the tone has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.segments.size() >= 2; }, 10000));
    // Screen and segments agree, with at most the last one intermediate.
    const auto& shown = s->transcribeLogic()->state().segmentList();
    ASSERT_EQ(shown.size(), s->state.segments.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].insert, s->state.segments[i].insert);
    // Written as i + 1 < size so that the last piece, which may still be open, is left out and an
    // empty list does not wrap around below zero.
    for (size_t i = 0; i + 1 < s->state.segments.size(); ++i) EXPECT_TRUE(s->state.segments[i].attributes.isFinal);
    expectRising(s->state.segments);

    // The id is taken while the session lives; after the end it is the key to the saved row and
    // its files.
    const std::int64_t id = projectId();
    // The id passed here is the event this end reports, counted once below. The ends that pass
    // none are checked elsewhere to report none.
    fw::startTask(s->onEndClick(QStringLiteral("FD2504002002")), "test");
    ASSERT_TRUE(waitHome());
    settle();
    // The variable hides the fixture's method of the same name from here on, even in its own
    // initialiser, so the call needs this->.
    const auto project = this->project(id);
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->complete);
    EXPECT_EQ(project->transProgress, 0);
    EXPECT_FALSE(project->summary.isEmpty());
    const auto list = files(id);
    ASSERT_EQ(list.size(), 3u);
    const QString wav = fileOf(list, ".wav"), opus = fileOf(list, ".opus"), json = fileOf(list, "_ast_original.json");
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_FALSE(opus.isEmpty());
    ASSERT_FALSE(json.isEmpty());
    const qint64 wavSize = QFileInfo(wav).size();
    // 44 bytes are the WAV header and 32000 bytes make a second. The division drops the part of a
    // second: 112,044 bytes give 112,000 / 32000 = 3, so 3000 ms.
    EXPECT_EQ(project->duration, (wavSize - 44) / 32000 * 1000) << "the host's whole seconds";
    const auto stored = tovmar::decodeTranscript(readText(json));
    ASSERT_TRUE(stored.isOk());
    EXPECT_GE(stored.value().size(), 2u);

    // The packets reached the service unchanged and in order: a run of the
    // Opus file's records.
    const auto records = opusRecords(opus.toStdString());
    const auto conns = sim().speech().connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(sim().speech().violations().empty());
    EXPECT_LE(sim().speech().openAtMost(), 1) << "never two open";
    const auto& sent = conns[0].binaryFrames;
    // With nothing sent, the search below would succeed at the first record, so a real number of
    // packets is required first.
    ASSERT_GT(sent.size(), 40u);
    // Silent packets encode alike, so the run is found by all of it, not by
    // its first packet.
    const auto runAt = [&](size_t at) {
        // A run that would reach past the file's last record is refused before any record is read.
        if (at + sent.size() > records.size()) return false;
        for (size_t i = 0; i < sent.size(); ++i)
            if (std::string(records[at + i].begin(), records[at + i].end()) != sent[i]) return false;
        return true;
    };
    bool found = false;
    // The run may start at any record, because the recorder and the socket need not begin or end
    // together.
    for (size_t at = 0; at < records.size() && !found; ++at) found = runAt(at);
    EXPECT_TRUE(found) << sent.size() << " packets sent, " << records.size() << " in the file";

    EXPECT_TRUE(toasts().contains("保存成功")) << toasts().join(",").toStdString();
    const auto ids = eventIds();
    EXPECT_EQ(countOf(ids, "FD2504002001"), 1);
    EXPECT_EQ(countOf(ids, "FD2504002002"), 1);
    // The speech URL was asked for before the recorder started.
    const QStringList lines = logLines("recordTranscribe");
    // indexOf takes an expression as a match of the whole line, hence the ".*" at both ends. It
    // gives -1 when no line matches, so url is checked on its own: otherwise a missing URL line
    // would pass the comparison of the two.
    const int url = lines.indexOf(QRegularExpression(".*speech URL obtained.*"));
    const int recorder = lines.indexOf(QRegularExpression(".*recorder pcm send to device is not enabled.*"));
    EXPECT_GE(url, 0);
    EXPECT_GT(recorder, url);
    // "ws" is the key that holds the words in a result, so a logged raw message would show up
    // here.
    EXPECT_TRUE(logLines("\"ws\"").isEmpty()) << "no downstream text in the log";
}

TEST_F(SessionTest, RecordTranscribeTranscriptionOffStartsNoSpeechAndNoTimers) {
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    const int checks = probe.checks;
    // The two steps cover the 3 s network tick and the 30 s membership check that a transcribing
    // session runs; neither may have a timer here.
    clock.advance(3000);
    clock.advance(30000);
    settle();
    EXPECT_EQ(probe.checks, checks) << "no network or membership checks run";
    playTone(1.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(waitPcm(16000));
    const std::int64_t id = projectId();
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    EXPECT_EQ(astRequests(), 0);
    const auto project = this->project(id);
    ASSERT_TRUE(project);
    // The save puts a fixed text where the summary would be, and still writes the transcript file,
    // as an empty list.
    EXPECT_EQ(project->summary, "暂无转写");
    EXPECT_EQ(readText(fileOf(files(id), "_ast_original.json")), "[]");
}

TEST_F(SessionTest, RecordTranscribePauseClosesTheSpeechSessionAndResumeOpensANewOne) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(2.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->state.segments.empty(); }, 10000));
    // onRestoreClick works both ways: this call pauses, the second one below resumes.
    awaitTask(s->onRestoreClick());
    EXPECT_FALSE(s->state.isRecording());
    EXPECT_EQ(s->phase(), live::Phase::paused);
    // The service notices the close a little after this side is done with it, so its count is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0; }, 5000)) << "the service sees the close";
    EXPECT_TRUE(s->state.segments.back().attributes.isFinal) << "the trailing result became final";
    for (const auto& piece : s->state.segments)
        EXPECT_TRUE(piece.insert.value_or(QString()).endsWith('\n')) << "the next session's words start apart";
    // Counted once the pause is complete, so audio that came while it was under way is not held
    // against it.
    const std::int64_t pausedAt = s->totalPcmBytes();
    playTone(1.0, 880);
    // Two ticks with the socket closed: in a running session each would ask for a new URL, and
    // here they must not.
    clock.advance(3000);
    clock.advance(3000);
    ASSERT_TRUE(waitTone());
    settle(300);
    EXPECT_EQ(astRequests(), 1) << "no URL while paused";
    // 3200 bytes, 100 ms, are allowed for audio that was already on its way. The tone played
    // meanwhile lasts a full second, 32000 bytes, so it could not hide in that.
    EXPECT_LE(s->totalPcmBytes() - pausedAt, 3200) << "no audio while paused";

    awaitTask(s->onRestoreClick());
    EXPECT_TRUE(s->state.isRecording());
    EXPECT_EQ(astRequests(), 2);
    playTone(2.0);
    ASSERT_TRUE(waitTone());
    const size_t before = s->state.segments.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.segments.size() > before; }, 10000));
    expectRising(s->state.segments);
    EXPECT_LE(sim().speech().openAtMost(), 1) << "never two open";

    const std::int64_t id = projectId();
    // Read just before the end, so the file may differ by what is still on its way. 6400 bytes are
    // 200 ms, far less than the second of tone played during the pause, which would therefore
    // show.
    const std::int64_t received = s->totalPcmBytes();
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    const qint64 data = QFileInfo(fileOf(files(id), ".wav")).size() - 44;
    EXPECT_NEAR(double(data), double(received), 6400.0) << "the WAV lacks the paused span";
}

TEST_F(SessionTest, RecordTranscribeADroppedSocketReconnectsWithinATickAndKeepsItsWords) {
    cloudsim::SpeechScript dropping;
    dropping.abortAfterPackets = 40;
    // Set as the default, so the socket opened after the first drop gets the same script. The
    // checks below compare the pieces kept from before the drop, not the whole text.
    sim().speech().setDefaultScript(dropping);
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(4.0);
    // The tick acts on what this side knows: the service's end of the drop
    // comes first, the client's a moment later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim().speech().openNow() == 0 && !s->speechConnected() && !s->state.segments.empty(); }, 10000));
    // A copy, not a reference: the session's own list changes as soon as the next socket opens,
    // and the comparison below needs it as it was at the drop.
    const auto kept = s->state.segments;
    const size_t opened = sim().speech().connections().size();
    clock.advance(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().connections().size() == opened + 1; }, 5000))
        << "a new session within a tick";
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.segments.size() > kept.size(); }, 10000));
    for (size_t i = 0; i < kept.size(); ++i) {
        // The piece the drop left open is closed with its line's end, so the
        // next socket's words do not run into it.
        const bool leftOpen = i + 1 == kept.size() && !kept[i].attributes.isFinal;
        // A last piece that was still "w" becomes "w\n"; one that was final already has its line
        // end and must come through unchanged.
        const QString expected = kept[i].insert.value_or(QString()) + (leftOpen ? "\n" : "");
        EXPECT_EQ(s->state.segments[i].insert.value_or(QString()), expected) << i;
    }
    expectRising(s->state.segments);
}

TEST_F(SessionTest, RecordTranscribeATimePastTheRangeOnALaterSocketIsDroppedNotStored) {
    // The session's socket drops after 40 packets, so the next one counts
    // from a later point of the recording and its result at the very end of
    // the 64-bit range has no place on the timeline.
    cloudsim::SpeechScript dropping;
    dropping.abortAfterPackets = 40;
    cloudsim::SpeechScript overflowing;
    // The start and end are the largest 64-bit value. With an offset of 0 it would still fit; the
    // second socket counts from a later point, and adding even 1 ms leaves the range.
    overflowing.beforeFirstResult = {
        R"({"action":"result","contextId":"c","sessionId":"s","type":"transcript","result":{)"
        R"("bg":9223372036854775807,"ed":9223372036854775807,"type":0,"ws":[{"cw":[{"sc":0.9,"w":"overflow-word",)"
        R"("wp":"n","rl":"0","wb":0,"wc":0.0,"we":4}],"wb":0,"we":4}]}})"};
    // The scripts are used in the order of the sockets: the first one drops, the second sends the
    // result that does not fit.
    sim().speech().pushScript(dropping);
    sim().speech().pushScript(overflowing);
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(5.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0 && !s->speechConnected(); }, 10000));
    clock.advance(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().connections().size() == 2; }, 5000));
    // More pieces after this show that one bad message is skipped and the socket is kept.
    const size_t before = s->state.segments.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.segments.size() > before; }, 10000)) << "the socket goes on";
    ASSERT_TRUE(waitTone());
    // The session and the screen keep separate lists, so the word must be missing from both.
    for (const auto& p : s->state.segments) EXPECT_FALSE(p.insert->contains("overflow-word"));
    for (const auto& p : s->transcribeLogic()->state().segmentList()) EXPECT_FALSE(p.insert->contains("overflow-word"));
    expectRising(s->state.segments);
    // A time outside the range takes the same path as a message that cannot be parsed: it is
    // logged and dropped.
    EXPECT_FALSE(logLines("websocket message parse error!").isEmpty());
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
}

// A service that sends valid results as fast as the socket takes them: the
// socket is dropped as broken within a moment, the user is told, no new
// socket is opened for the recording, which goes on and saves as it is.
TEST_F(SessionTest, RecordTranscribeAHostileFloodStopsLiveTextAndTheRecordingGoesOn) {
    cloudsim::SpeechScript flooding;
    // As long as the session listens, as a hostile service would: the flood
    // ends when the socket is dropped, however slowly this build reads it.
    flooding.floodMs = 10000;
    sim().speech().pushScript(flooding);
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    const std::int64_t id = projectId();
    playTone(4.0);
    // How far the flood came, should the notice not: what the service sent,
    // the audio it heard, what the session showed.
    const auto progress = [&] {
        std::string out;
        for (const auto& c : sim().speech().connections())
            out += "socket " + std::to_string(c.id) + ": sent " + std::to_string(c.floodSent) + " results for " +
                   std::to_string(c.binaryFrames.size()) + " packets, closed by '" + c.closedBy + "'; ";
        return out + std::to_string(s->state.segments.size()) + " pieces shown";
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines("the speech service is broken").isEmpty(); }, 10000))
        << progress();
    // Looked up without a wait: the toast must be up by the time the log line above is there.
    EXPECT_TRUE(toasts().contains(QStringLiteral("实时转写服务异常，已停止实时转写，录音继续")))
        << toasts().join('|').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0 && !s->speechConnected(); }, 5000))
        << "the socket is dropped";
    // The session is cut off when the burst limit is reached, so the pieces shown must stay below
    // that number of messages.
    EXPECT_LT(s->state.segments.size(), size_t(live::kBurstMessages)) << "only what came before the limit";
    // At least the burst's worth came before the limit; a third are finals.
    EXPECT_GE(s->state.segments.size(), size_t(live::kBurstMessages) / 3) << "the finals before the limit are kept";
    std::cout << "the flood: " << progress() << '\n';
    // Counted after the drop and before the tick, so a socket opened by the tick would raise it.
    const size_t opened = sim().speech().connections().size();
    const std::int64_t pcm = s->totalPcmBytes();
    clock.advance(3000);  // the reconnect tick
    // 32000 bytes are one more second of audio, received after the socket was dropped.
    ASSERT_TRUE(waitPcm(pcm + 32000)) << "the recording goes on";
    EXPECT_EQ(sim().speech().connections().size(), opened) << "a flooding service gets no second socket";
    ASSERT_TRUE(waitTone());
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(project(id));
    EXPECT_TRUE(project(id)->complete);
}

// A service whose every session ends at once (a frame that is not UTF-8
// closes it): the tick asks again less and less often, four sessions in
// 25 s rather than one a tick; a session that stays open long enough is a
// good one, and after its end the next opens at the next tick again.
TEST_F(SessionTest, RecordTranscribeAHostileSpeechPeerThatEndsEverySessionIsAskedLessOften) {
    HostileSpeechServer peer(HostileSpeech::invalidUtf8);
    // The simulator still answers the request for a URL, but hands out this peer's address, so the
    // speech sessions are counted at the peer.
    sim().speech().handOutElsewhere(peer.url().toStdString());
    // The start gets its own sign that speech is up, the first session at the peer, as none
    // reaches the simulator's own service.
    auto* s = start(true, {}, [&] { return peer.sessions() == 1; });
    ASSERT_NE(s, nullptr);
    const QString ended = QStringLiteral("the speech service closed the session");
    const QString held = QStringLiteral("speech reconnect held back");
    // The first session's end is logged before any tick, so the back-off counts from a known
    // moment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(ended).size() == 1; }, 10000));
    // One 3 s tick: a new session that the session hears end (when the
    // peer ends it), or a line that says the tick waits.
    const auto tick = [&](bool opens, bool ends = true) {
        // All three counts are taken before the clock moves, so whatever is added belongs to this
        // tick.
        const int sessions = peer.sessions();
        const qsizetype endsBefore = logLines(ended).size(), waits = logLines(held).size();
        clock.advance(3000);
        if (!opens) {
            // A waiting tick is known by its log line. Waiting for that line makes sure the tick
            // has run before the unchanged number of sessions is checked.
            ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(held).size() == waits + 1; }, 10000));
            EXPECT_EQ(peer.sessions(), sessions);
            return;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.sessions() == sessions + 1; }, 10000));
        if (ends) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(ended).size() == endsBefore + 1; }, 10000));
        } else {
            // A session that is to stay open logs no end, so the connection itself is waited for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return s->speechConnected(); }, 10000));
        }
    };
    // Waits of 3, 6, 12 and 24 s after each session's end, on 3 s ticks.
    for (const bool opens : {true, false, true, false, false, false, true, false}) {
        tick(opens);
        // A failed ASSERT inside the lambda leaves just the lambda, so each step has to stop the
        // test here itself.
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(peer.sessions(), 4) << "sessions in 25 s";
    // After the end at 21 s the wait is 24 s: the six ticks from 27 to 42 s are held back, and the
    // one at 45 s is due.
    for (int i = 0; i < 6; ++i) {
        tick(false);
        if (HasFatalFailure()) return;
    }
    // A session that stays open past the good one's length.
    peer.setMode(HostileSpeech::quiet);
    // The tick at 45 s. The peer was changed before it, so this session stays open and no end is
    // waited for.
    tick(true, false);
    if (HasFatalFailure()) return;
    // The session has now been open long enough to count as a good one, which takes the wait back
    // to its shortest.
    clock.advance(live::ReconnectBackoff::kGoodSessionMs);
    const qsizetype endsBefore = logLines(ended).size();
    peer.closeQuietSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(ended).size() == endsBefore + 1; }, 10000));
    // One tick after the good session's end is enough; without the reset the wait would be 24 s or
    // more.
    tick(true, false);
    if (HasFatalFailure()) return;
    // Four that ended at once, the quiet one, and the one opened after it.
    EXPECT_EQ(peer.sessions(), 6);
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
}

// A service that sends one 57 MB frame: the socket refuses it from its
// header and the program's memory stays where it was; the service is
// broken for the recording, as a flooding one is, and the recording goes on.
TEST_F(SessionTest, RecordTranscribeAHostileHugeFrameStopsLiveTextAndTheRecordingGoesOn) {
    HostileSpeechServer peer(HostileSpeech::hugeFrame);
    sim().speech().handOutElsewhere(peer.url().toStdString());
    // Writing 5 sets the peak that peakKb reads back to the memory in use now. The stream is a
    // temporary, so it is flushed and closed before the next line takes the starting value.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = peakKb();
    auto* s = start(true, {}, [&] { return peer.sessions() == 1; });
    ASSERT_NE(s, nullptr);
    const std::int64_t id = projectId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines("the speech service is broken").isEmpty(); }, 10000));
    // The log names the size limit, 256 KiB, which shows that the frame was refused for its size
    // and not for another reason.
    EXPECT_TRUE(logLines("the speech service is broken").front().contains("a message over 262144 bytes"));
    EXPECT_TRUE(toasts().contains(QStringLiteral("实时转写服务异常，已停止实时转写，录音继续")))
        << toasts().join('|').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.clientGone(); }, 10000));
    // The sanitizer's quarantine keeps what the session's start freed.
    if (!kUnderSanitizer) {
        // Both values are in kB, so the limit is 30 MiB, well under the 57 MB a buffered frame
        // would add.
        EXPECT_LT(peakKb() - before, 30 * 1024) << "the program's memory grew with the frame";
    }
    // The peer got rid of less than half of the frame before the connection went, so this side did
    // not read it to the end.
    EXPECT_LT(peer.sent(), HostileSpeechServer::kHugeBytes / 2);
    const std::int64_t pcm = s->totalPcmBytes();
    clock.advance(3000);  // the reconnect tick
    ASSERT_TRUE(waitPcm(pcm + 32000)) << "the recording goes on";
    EXPECT_EQ(peer.sessions(), 1) << "a broken service gets no second socket";
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(project(id));
    EXPECT_TRUE(project(id)->complete);
}

TEST_F(SessionTest, RecordTranscribeALanguageChangeSplitsAndOpensOneNewSession) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(2.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->state.segments.empty(); }, 10000));
    logic()->state.transcribeLanguageType = 2;
    // Awaited, so the split, the new request and the project's new language are in place below
    // without a further wait.
    awaitTask(s->changeLanguage(TransLanguage{"en", "English", "foreign", 2}));
    // The old language's open piece is closed as at a pause, so the first words in the new
    // language neither replace it nor run into its line.
    EXPECT_TRUE(s->state.segments.back().insert->endsWith("\n"));
    EXPECT_TRUE(s->state.segments.back().attributes.isFinal);
    EXPECT_EQ(astRequests(), 2);
    EXPECT_EQ(project(projectId())->srcLanguage, "en");
    const auto conns = sim().speech().connections();
    ASSERT_EQ(conns.size(), 2u);
    // The second connection is the one opened for the new language, and its request has to carry
    // the language and its type.
    const Json body = Json::parse(conns[1].body);
    EXPECT_EQ(body["params"]["lang"], "en");
    EXPECT_EQ(body["params"]["language_type"], 2);
    // One at most: the old socket has to be closed before the new one opens.
    EXPECT_LE(sim().speech().openAtMost(), 1);
}

// --- the ends ---

TEST_F(SessionTest, RecordTranscribeOneEndOnlyWhateverComesSecond) {
    // Each row begins an end and at once does a second thing that would end the session by itself.
    // The first end must win, with one save and one event.
    struct Row {
        const char* what;
        std::function<void(RecordTranscribeLogic*)> second;
        bool home = true;  // a forced sign-out leaves the route to the sign-in flow
    };
    const std::vector<Row> rows{
        {"double end", [](RecordTranscribeLogic* s) { fw::startTask(s->onEndClick(), "t"); }},
        {"end then exit", [](RecordTranscribeLogic* s) { fw::startTask(s->onExist(), "t"); }},
        {"end then auto-stop", [](RecordTranscribeLogic* s) { fw::startTask(s->stopAudio(true, "x"), "t"); }},
        {"end then detach", [this](RecordTranscribeLogic*) { devices->updateSelectedDevice(std::nullopt); }},
        {"end then sign-out", [this](RecordTranscribeLogic*) { bus->notifySessionExpired(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A sign-out leaves the bus marked as expired; the mark is cleared so that each row starts
        // signed in.
        bus->resetSessionExpired();
        auto* s = start(false);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(waitPcm(3200));
        const std::int64_t id = projectId();
        const int toastsBefore = int(toasts().filter("保存成功").size());
        // startTask comes back without waiting for the end to finish, so the row's second action
        // lands in the middle of it.
        fw::startTask(s->onEndClick(QStringLiteral("FD2504002002")), "test");
        row.second(s);
        if (row.home) {
            ASSERT_TRUE(waitHome());
        } else {
            // With no way home to wait for, the three file records are the sign that the save is
            // done.
            ASSERT_TRUE(QTest::qWaitFor([&] { return files(id).size() == 3u; }, 10000));
            settle(300);
            EXPECT_EQ(router().currentName(), route::recordTranscribe);
            // The page is still open after a sign-out, so the test goes home itself.
            router().replaceAll(route::home);
        }
        settle(300);
        const auto project = this->project(id);
        ASSERT_TRUE(project) << "saved, not discarded";
        EXPECT_TRUE(project->complete);
        // "x" is the ending the auto-stop row hands over for the name; finding it would mean that
        // the second end had done the save.
        EXPECT_FALSE(project->fileName.endsWith("x"));
        EXPECT_EQ(files(id).size(), 3u) << "one save";
        // Toasts add up over the rows, so the count is compared with the one taken before this
        // end.
        EXPECT_EQ(toasts().filter("保存成功").size(), toastsBefore + 1);
        // A detach by itself saves with a dialog; after an end that has already begun it must not
        // show one.
        EXPECT_EQ(dialog(), nullptr);
    }
    EXPECT_EQ(countOf(eventIds(), "FD2504002002"), int(rows.size()));
}

TEST_F(SessionTest, RecordTranscribeTheExitGuardAnswersAfterTheRecordsAreStored) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(6400));
    const std::int64_t id = projectId();
    // The program's exit waits for this answer. The checks below follow without a wait, because
    // whatever is not stored by now would be lost when the program ends.
    const bool allowed = awaitTask(NativeApplicationUtil::exitGuard().allowExit());
    EXPECT_TRUE(allowed);
    EXPECT_EQ(files(id).size(), 3u) << "rows exist before the answer";
    EXPECT_TRUE(project(id)->complete);
    EXPECT_EQ(countOf(eventIds(), "FD2504002002"), 0) << "the guard reports no event";
}

TEST_F(SessionTest, RecordTranscribeAnExitWhileStartingNeverStartsTheRecorder) {
    openHome();
    // Opened step by step instead of with start(), which comes back with a running session; this
    // test needs one that is still starting.
    logic()->state.transcribeRealTime.set(true);
    press(CardType::transcribe);
    ASSERT_TRUE(waitRoute(route::recordTranscribe));
    auto* s = session();
    ASSERT_NE(s, nullptr);
    const std::int64_t id = s->state.projectDbId;
    // Started but not awaited, so the session stays in its starting phase and the exit below
    // arrives in the middle of it.
    fw::startTask(s->initProjectAndJsonInfo(), "test");
    EXPECT_EQ(s->phase(), live::Phase::starting);
    // The exit is allowed although there is no recording to save: a failed save must not keep the
    // program open.
    EXPECT_TRUE(awaitTask(NativeApplicationUtil::exitGuard().allowExit()));
    ASSERT_TRUE(waitHome());
    EXPECT_TRUE(project(id)) << "the card's project row stays";
    settle(300);
    // The host sends onPcmData while it records, so none after the wait means that it was not
    // started late either.
    EXPECT_EQ(harness->count("onPcmData"), 0u) << "the recorder never started";
    // The end still goes through the save, which fails here and leaves the project row in place.
    EXPECT_FALSE(logLines("save failed.").isEmpty());
}

TEST_F(SessionTest, RecordTranscribeAutoStopSavesOnceUnderItsNewNameAndTheCardRestarts) {
    live::Timings timings;
    // The limit is 1.5 s and the tone lasts 3 s, so the recording is stopped by the limit while
    // there is still sound; nobody clicks the end.
    timings.maxRecordMs = 1500;
    auto* s = start(false, timings);
    ASSERT_NE(s, nullptr);
    const std::int64_t id = projectId();
    const QString name = project(id)->fileName;
    const std::int64_t before = projectCount();
    playTone(3.0);
    ASSERT_TRUE(waitHome());
    // The way home carries this flag, which tells the card to start again by itself.
    EXPECT_EQ(router().currentArgument().toMap().value("autoRestart"), true);
    ASSERT_TRUE(waitTone());
    EXPECT_EQ(project(id)->fileName, name + "_自动保存");
    EXPECT_EQ(files(id).size(), 3u);
    EXPECT_EQ(logLines("已达到最大录音时长限制").size(), 1);
    // The restart waits on the test's clock, so it cannot happen before this line, and the name
    // and files above belong to the first recording.
    clock.advance(1000);
    ASSERT_TRUE(waitRoute(route::recordTranscribe));
    settle(300);
    // The first project was already counted in before, so one restart adds exactly one.
    EXPECT_EQ(projectCount(), before + 1) << "the card restarts once";
}

TEST_F(SessionTest, RecordTranscribeDetachSavesWithTheDialogAndNoToastOrEvent) {
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(3200));
    const std::int64_t id = projectId();
    // An empty selection stands for the device being unplugged.
    devices->updateSelectedDevice(std::nullopt);
    ASSERT_TRUE(waitDialog());
    EXPECT_EQ(dialogTitle(), "提示");
    // The save is complete while the dialog is still open, so the user's answer just closes the
    // page and nothing depends on it.
    EXPECT_TRUE(project(id)->complete);
    EXPECT_FALSE(toasts().contains("保存成功"));
    answerDialog("知道了");
    ASSERT_TRUE(waitHome());
    EXPECT_EQ(countOf(eventIds(), "FD2504002002"), 0);
}

TEST_F(SessionTest, RecordTranscribeAForcedSignOutSavesAndDoesNotOpenHome) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(3200));
    const std::int64_t id = projectId();
    bus->notifySessionExpired();
    // The page stays open after a sign-out, so the stored files are waited for instead of home.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files(id).size() == 3u; }, 10000));
    settle(300);
    EXPECT_TRUE(project(id)->complete);
    EXPECT_EQ(router().currentName(), route::recordTranscribe);
    // Clears the expired mark on the bus, so that it does not outlast the test.
    bus->resetSessionExpired();
}

// The finals of a session's transcript, as the journal and the files keep them.
std::vector<tovmar::Segment> finalsOf(const tovmar::SegmentList& segments) {
    std::vector<tovmar::Segment> finals;
    for (const auto& s : segments)
        if (s.attributes.isFinal) finals.push_back(s);
    return finals;
}

TEST_F(SessionTest, RecordTranscribeAWriteFailureOfTheHostEndsTheRecordingKeepingWhatWasWritten) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(4.0);
    // The failure must come after at least one final piece, or the saved transcript could rightly
    // be empty and the check on it would say nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finalsOf(s->state.segments).empty(); }, 15000));
    const std::int64_t id = projectId();
    // The folder is read while the session runs; the journal's path in it is checked now and again
    // after the save.
    const QString folder = project(id)->path;
    EXPECT_TRUE(QFile::exists(TranscriptJournal::pathIn(folder))) << "the journal is kept while recording";
    // The message is sent as if from the host while the real disk has room, so the files written
    // so far can still be saved.
    harness->sendToComponent("onRecorderError",
                             engine::EncodableMap{{"error", "disk_full"}, {"message", "No space left on device"}});
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(waitTone());
    settle();
    const auto saved = project(id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->complete);
    EXPECT_GT(saved->duration, 0);
    const auto list = files(id);
    EXPECT_EQ(list.size(), 3u);
    const auto transcript = tovmar::decodeTranscript(readText(fileOf(list, "_ast_original.json")));
    ASSERT_TRUE(transcript.isOk());
    EXPECT_FALSE(transcript.value().empty());
    // The expected text is built from the same error code, so it follows the current language and
    // names this failure.
    EXPECT_TRUE(toasts().contains(AppLocalizations::current().recordingWriteStopped("disk_full")))
        << toasts().join(",").toStdString();
    // The save does succeed, but the user must hear that the recording stopped early, not the
    // usual success message.
    EXPECT_FALSE(toasts().contains("保存成功"));
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(folder))) << "a complete save needs no journal";
}

TEST_F(SessionTest, RecordTranscribeAFullDiskThenAFailedSaveSaysBothAndKeepsTheJournal) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(4.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finalsOf(s->state.segments).empty(); }, 15000));
    const std::int64_t id = projectId();
    // A copy of the row as it is now: the file name below is worked out from these fields.
    const quarn::ProjectInfo before = *project(id);
    // The transcript cannot be written either, as on the disk that filled.
    const QString blocked = QDir(before.path)
                                .filePath(ProjectFileUtil::getFileNameByProjectInfo(before, "json", std::nullopt,
                                                                                    QStringLiteral("ast_original")));
    // This makes a folder at the transcript's own path with another one inside it. A file cannot
    // be opened for writing there, and a folder that is not empty is not simply replaced.
    ASSERT_TRUE(QDir().mkpath(blocked + "/x"));
    harness->sendToComponent("onRecorderError",
                             engine::EncodableMap{{"error", "disk_full"}, {"message", "No space left on device"}});
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(waitTone());
    settle();
    // One message tells of both failures, the full disk and the save after it, in place of the one
    // for a stop that was saved.
    EXPECT_TRUE(toasts().contains(AppLocalizations::current().recordingSaveFailedAfter("disk_full")))
        << toasts().join(",").toStdString();
    EXPECT_FALSE(toasts().contains("保存成功"));
    // An unfinished row together with its journal is what the recovery works from, so both have to
    // outlast the failed save.
    EXPECT_FALSE(project(id)->complete) << "left for the next start";
    EXPECT_TRUE(QFile::exists(TranscriptJournal::pathIn(before.path))) << "the journal still has the text";
}

TEST_F(SessionTest, RecordTranscribeATranscriptThatCannotBeWrittenIsNoSuccessAndTheNextStartFinishesIt) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    playTone(4.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finalsOf(s->state.segments).empty(); }, 15000));
    const std::int64_t id = projectId();
    const quarn::ProjectInfo before = *project(id);
    // Taken before the end, so it is the least the journal must hold; the end may add one more
    // when it closes the open piece.
    const auto finals = finalsOf(s->state.segments);
    // A folder where the transcript file goes: the write fails as on a full disk.
    const QString blocked = QDir(before.path)
                                .filePath(ProjectFileUtil::getFileNameByProjectInfo(before, "json", std::nullopt,
                                                                                    QStringLiteral("ast_original")));
    ASSERT_TRUE(QDir().mkpath(blocked + "/x"));
    fw::startTask(s->onEndClick(QStringLiteral("FD2504002002")), "test");
    ASSERT_TRUE(waitHome());
    settle();
    EXPECT_TRUE(toasts().contains(AppLocalizations::current().recordingSaveFailed()))
        << toasts().join(",").toStdString();
    EXPECT_FALSE(toasts().contains("保存成功"));
    EXPECT_FALSE(project(id)->complete) << "left for the next start";
    const auto journal = TranscriptJournal::read(TranscriptJournal::pathIn(before.path));
    ASSERT_TRUE(journal.isOk()) << journal.error();
    auto kept = journal.value().segments;
    // Taking just the finals leaves the count as it was, so the journal holds no intermediate
    // piece.
    EXPECT_EQ(finalsOf(kept["ast_original"]).size(), kept["ast_original"].size());
    EXPECT_GE(kept["ast_original"].size(), finals.size()) << "every final, and the last piece closed at the end";

    // With the folder gone the path is free again, and the same write can succeed.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    // The recovery is called directly, in place of a restart of the program.
    const auto outcome = awaitTask(live::RecordingRecovery::run());
    EXPECT_EQ(outcome.recovered, 1);
    const auto after = project(id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->complete);
    const auto list = files(id);
    // The WAV and the Opus records are there from the first try, and the recovery adds the
    // transcript: three, not five.
    EXPECT_EQ(list.size(), 3u) << "the audio records of the first try are not doubled";
    const auto transcript = tovmar::decodeTranscript(readText(fileOf(list, "_ast_original.json")));
    ASSERT_TRUE(transcript.isOk());
    // The recovered file must equal the journal piece for piece, not just in number.
    EXPECT_EQ(transcript.value(), kept["ast_original"]);
    // Once the transcript is in its file the journal is removed, so a later start has nothing left
    // to recover.
    EXPECT_FALSE(QFile::exists(TranscriptJournal::pathIn(before.path)));
}

TEST_F(SessionTest, RecordTranscribeDiscardAndAFailedStopLeaveNoFiles) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(3200));
    std::int64_t id = projectId();
    // Counted with the running session's row in it, so a discard must leave one less.
    const std::int64_t count = projectCount();
    fw::startTask(s->onExist(), "test");
    ASSERT_TRUE(waitHome());
    EXPECT_FALSE(project(id)) << "no project left";
    EXPECT_EQ(projectCount(), count - 1);

    // The second half uses a new session, because the first one and its project are gone.
    s = start(false);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(3200));
    id = projectId();
    // The host's recorder is stopped behind the session's back: its stop answers -1.
    ASSERT_TRUE(awaitTask(NativeAudioUtil::stopRecorder()).isOk());
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
    EXPECT_FALSE(logLines("save failed.").isEmpty());
    // Unlike the discard above, a failed stop keeps the project row, but without file records and
    // not marked complete.
    EXPECT_TRUE(files(id).empty());
    EXPECT_FALSE(project(id)->complete);
}

}  // namespace
}  // namespace record_transcribe
