// The two review controllers against the fake player, a real database in a
// temporary support folder and real transcript files. Each behaviour runs
// for both twins (typed tests named after them); usage events are read back
// from the cloud simulator where a test checks them.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/detail_transcribe/detail_transcribe_logic.h"
#include "app/models/tovmar/transcript_file.h"
#include "app/pages/detail_translation/detail_translation_logic.h"
#include "app/preferences/pref_util.h"
#include "app/services/player/fake_audio_player.h"
#include "app/store/store.h"
#include "app/utils/file_util.h"
#include "tests/app/pages/review/review_seed.h"
#include "tests/app/services/player/wav_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_home.h"
#include "tests/support/usage_events.h"

using namespace std::chrono_literals;
using review::Ms;

namespace {

tovmar::Segment piece(const QString& text, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    tovmar::Segment s;
    s.insert = text;
    s.attributes.shorthandStart = start;
    s.attributes.shorthandEnd = end;
    s.attributes.isFinal = true;
    return s;
}

// Far more pieces than the first part the load waits for; piece i runs
// from i s to i s + 900 ms.
std::vector<tovmar::Segment> numbered(int count) {
    std::vector<tovmar::Segment> pieces;
    for (int i = 0; i < count; ++i) pieces.push_back(piece(QString("p%1\n").arg(i), i * 1000, i * 1000 + 900));
    return pieces;
}

const std::vector<tovmar::Segment> kPieces = {piece("a", 0, 1000), piece("b", 1000, 2000), piece("c", 3000, 4000),
                                              piece("d", 4000, 5000)};

template <typename Logic>
struct Twin;
template <>
struct Twin<DetailTranscribeLogic> {
    static constexpr const char* scene = "transcribe";
};
template <>
struct Twin<DetailTranslationLogic> {
    static constexpr const char* scene = "translation";
};

}  // namespace

template <typename Logic>
class DetailLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.enter());
        ASSERT_TRUE(PrefUtil::initPref());
        ASSERT_TRUE(
            awaitTask(QuarnUtil::initQuarn(FileUtil::supportDir(), [] { return fw::Clock::instance().now(); })));
        bus = fw::Registry::instance().putPermanent(std::make_unique<SessionEventBus>());
    }
    void TearDown() override {
        release();
        QuarnUtil::closeQuarn();
        m_tmp.leave();
    }
    void release() {
        fw::Registry::instance().remove<Logic>();
        fw::Registry::instance().remove<TranscribeLogic>();
        fw::Registry::instance().remove<TranslationLogic>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        logic = nullptr;
    }

    // A project with a WAV record and transcript files ("ast_original" and,
    // for translations, "ast_translation"), each given as its file text.
    quarn::ProjectInfo seed(std::vector<std::string> originals = {tovmar::encodeTranscript(kPieces)},
                            bool withWav = true, const QString& summary = "some text") {
        ReviewSeed spec;
        spec.scene = Twin<Logic>::scene;
        spec.summary = summary;
        spec.originals = std::move(originals);
        spec.translation = tovmar::encodeTranscript(kPieces);
        spec.withWav = withWav;
        return seedReviewProject(spec, "p" + QString::number(++m_seeded));
    }
    Logic* open(const QVariant& argument, bool load = true) {
        logic = fw::Registry::instance().put(std::make_unique<Logic>(argument));
        if (load) awaitTask(logic->initProjectAndJsonInfo());
        return logic;
    }
    FakeAudioPlayer* player() const { return players.last(); }
    TranscribeLogic* view() const { return logic->transcribeLogic(); }
    int highlighted() const { return view()->state().currentSegmentIndex(); }

    TempHome m_tmp;
    int m_seeded = 0;
    fw::FakeClock clock{QDateTime(QDate(2026, 12, 1), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    FakeAudioPlayer::Installed players{Ms(60'000)};
    SessionEventBus* bus = nullptr;
    Logic* logic = nullptr;
};

struct TwinNames {
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, DetailTranscribeLogic> ? "DetailTranscribe" : "DetailTranslation";
    }
};
using Twins = ::testing::Types<DetailTranscribeLogic, DetailTranslationLogic>;
TYPED_TEST_SUITE(DetailLogicTest, Twins, TwinNames);

TEST(DetailTranscribeSyncTest, FindsThePlayedPieceWithInclusiveBounds) {
    const std::vector<tovmar::Segment> pieces = {piece("no end", 0, std::nullopt), piece("a", 100, 200),
                                                 piece("b", 200, 300), piece("no start", std::nullopt, 600)};
    struct Case {
        std::int64_t ms;
        int index;
    };
    for (const Case c : {Case{0, 3}, Case{99, 3}, Case{100, 1}, Case{200, 1}, Case{250, 2}, Case{300, 2}, Case{301, 3},
                         Case{600, 3}, Case{601, -1}})
        EXPECT_EQ(review::findPlayedSegment(pieces, c.ms), c.index) << c.ms;
    EXPECT_EQ(review::findPlayedSegment({}, 5), -1);
    EXPECT_EQ(review::speedText(0.75), "0.75");
    EXPECT_EQ(review::speedText(1.0), "1.0");
    EXPECT_EQ(review::speedText(1.5), "1.5");
    EXPECT_EQ(review::speedText(2.0), "2.0");
}

// One PlayedPieces takes every list in turn, so what a list before left
// behind (its order, its length) must not colour the next one's answers.
TEST(DetailTranscribeSyncTest, PlayedPiecesAnswerTheFirstPieceHoldingThePosition) {
    using std::nullopt;
    struct Case {
        const char* name;
        std::vector<tovmar::Segment> pieces;
        std::vector<std::pair<std::int64_t, int>> found;  // ms, index
    };
    const std::vector<Case> cases = {
        {"in order, shared bounds and a gap",
         {piece("a", 0, 100), piece("b", 100, 200), piece("c", 300, 400)},
         {{-5, -1}, {0, 0}, {100, 0}, {101, 1}, {200, 1}, {250, -1}, {400, 2}, {401, -1}}},
        {"a first piece outlasting the next ones wins while it lasts",
         {piece("a", 0, 500), piece("b", 100, 150), piece("c", 200, 600), piece("d", 700, 800)},
         {{120, 0}, {500, 0}, {550, 2}, {650, -1}, {700, 3}}},
        {"out of order: the first listed wins though it starts later",
         {piece("b", 200, 300), piece("a", 100, 250), piece("no start", nullopt, 600)},
         {{150, 1}, {220, 0}, {299, 0}, {301, 2}, {601, -1}}},
        {"missing bounds in order",
         {piece("no start", nullopt, 50), piece("no end", 60, nullopt), piece("a", 70, 90)},
         {{-1, 0}, {50, 0}, {60, -1}, {80, 2}}},
        {"equal starts", {piece("a", 10, 20), piece("b", 10, 30)}, {{15, 0}, {25, 1}, {31, -1}}},
        {"none", {}, {{0, -1}, {5, -1}}},
    };
    review::PlayedPieces times;
    for (const Case& c : cases) {
        times.take(c.pieces);
        for (const auto& [ms, index] : c.found) {
            EXPECT_EQ(times.find(ms), index) << c.name << " at " << ms;
            EXPECT_EQ(review::findPlayedSegment(c.pieces, ms), index) << c.name << " at " << ms;
        }
    }
}

// Lists as recordings make them (in order, overlapping, some bounds
// missing), every bound and its neighbours asked, against a plain walk.
TEST(DetailTranscribeSyncTest, PlayedPiecesAgreeWithAWalkOverManyLists) {
    std::mt19937 random(7);
    const auto walk = [](const std::vector<tovmar::Segment>& pieces, std::int64_t ms) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto& a = pieces[i].attributes;
            if (a.shorthandStart.value_or(-1) <= ms && ms <= a.shorthandEnd.value_or(-1)) return int(i);
        }
        return -1;
    };
    review::PlayedPieces times;
    for (int list = 0; list < 300; ++list) {
        std::vector<tovmar::Segment> pieces;
        std::int64_t start = 0;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            start += std::int64_t(random() % 30);
            const std::int64_t end = start + std::int64_t(random() % 80) - 10;
            const auto roll = random() % 20;
            pieces.push_back(piece("p", roll == 0 && i == 0 ? std::nullopt : std::optional(start),
                                   roll == 1 ? std::nullopt : std::optional(end)));
        }
        times.take(pieces);
        for (const auto& p : pieces)
            for (const std::int64_t bound : {p.attributes.shorthandStart.value_or(-1), p.attributes.shorthandEnd.value_or(-1)})
                for (const std::int64_t ms : {bound - 1, bound, bound + 1})
                    ASSERT_EQ(times.find(ms), walk(pieces, ms)) << "list " << list << " at " << ms;
    }
}

TYPED_TEST(DetailLogicTest, HighlightFollowsThePositionForwardAndBack) {
    this->open(QVariantList{qlonglong(this->seed().id)});
    struct Step {
        std::int64_t ms;
        int synced;
        int highlighted;
    };
    // Shared boundary: the earlier wins; a gap clears the highlight but keeps
    // the synced index; back into that piece does not highlight it again.
    const Step steps[] = {{500, 0, 0},   {1000, 0, 0}, {1500, 1, 1}, {2500, 1, -1},
                          {1800, 1, -1}, {4000, 2, 2}, {4500, 3, 3}, {1500, 1, 1}};
    FakeAudioPlayer* p = this->player();
    awaitTask(this->logic->playAudio());
    for (const Step& s : steps) {
        p->seek(Ms(s.ms));
        emit p->positionChanged(Ms(s.ms));
        EXPECT_EQ(this->logic->state.syncedSegmentIndex(), s.synced) << s.ms;
        EXPECT_EQ(this->highlighted(), s.highlighted) << s.ms;
        EXPECT_EQ(this->logic->state.playPosition(), Ms(s.ms));
        if constexpr (std::is_same_v<TypeParam, DetailTranslationLogic>) {
            EXPECT_EQ(this->logic->state.syncedTranslationIndex(), s.synced) << s.ms;
            EXPECT_EQ(this->logic->translationLogic()->state().currentSegmentIndex(), s.highlighted) << s.ms;
        }
    }
}

TYPED_TEST(DetailLogicTest, AClickOnAPieceWhilePausedLightsThatPiece) {
    this->open(QVariantList{qlonglong(this->seed().id)});
    const auto lit = [&] {
        std::vector<int> out{this->highlighted()};
        if constexpr (std::is_same_v<TypeParam, DetailTranslationLogic>)
            out.push_back(this->logic->translationLogic()->state().currentSegmentIndex());
        return out;
    };
    const size_t lists = lit().size();
    // Never played, then paused after playing: the player tells no position.
    for (bool played : {false, true}) {
        SCOPED_TRACE(played);
        if (played) {
            awaitTask(this->logic->playAudio());
            awaitTask(this->logic->pauseAudio());
        }
        struct Click {
            std::int64_t start;
            int piece;
        };
        // "b" starts where "a" ends: the click lights "b", not "a".
        for (const Click c : {Click{1000, 1}, Click{3000, 2}, Click{0, 0}}) {
            this->view()->seekAudioPosition(Ms(c.start));
            EXPECT_EQ(this->logic->state.playPosition(), Ms(c.start));
            EXPECT_EQ(lit(), std::vector<int>(lists, c.piece)) << c.start;
        }
    }
}

TYPED_TEST(DetailLogicTest, StepsForwardAndBackAndReports) {
    UsageEvents events;
    this->open(QVariantList{qlonglong(this->seed().id)});
    auto& s = this->logic->state;
    EXPECT_EQ(s.audioDuration(), 60s) << "from the WAV record";
    s.audioDuration.set(60s);
    this->logic->seekTo(50s);
    this->logic->fastForward();
    EXPECT_EQ(s.playPosition(), 60s);
    this->logic->fastForward();
    EXPECT_EQ(s.playPosition(), 0s) << "at the end, forward wraps to the start";
    this->logic->seekTo(10s);
    this->logic->rewind();
    EXPECT_EQ(s.playPosition(), 0s);
    EXPECT_EQ(this->player()->calls.filter("seek").join(","), "seek 50000,seek 60000,seek 0,seek 10000,seek 0");
    const auto ids = events.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002007"), 1) << "not for the wrap";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002008"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002006"), 0) << "the start-up 1.0 is not reported";
}

TYPED_TEST(DetailLogicTest, ASpeedChosenBeforePlayingIsAppliedAgainOnPlaying) {
    UsageEvents events;
    this->open(QVariantList{qlonglong(this->seed().id)});
    ASSERT_TRUE(this->logic->state.projectInfo);
    ASSERT_EQ(this->logic->state.fileInfos.size(), 3u);
    ASSERT_TRUE(this->logic->state.audioFile);
    awaitTask(this->logic->setPlaybackSpeed(1.5));
    EXPECT_EQ(this->logic->state.currentSpeed(), 1.5);
    awaitTask(this->logic->playAudio());
    EXPECT_TRUE(this->logic->state.isPlaying());
    EXPECT_EQ(this->player()->rates, (std::vector<double>{1.0, 1.5, 1.5}));
    awaitTask(this->logic->pauseAudio());
    EXPECT_FALSE(this->logic->state.isPlaying());
    bool speedReported = false;
    for (const auto& e : events.events())
        if (e.id == "FD2507002006") speedReported = e.udmap.value("speed", "") == "1.5";
    EXPECT_TRUE(speedReported);
    const auto ids = events.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002003"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002004"), 1);
}

TYPED_TEST(DetailLogicTest, CompletionRewindsAndPlayStartsFromThePosition) {
    this->open(QVariantList{qlonglong(this->seed().id)});
    this->logic->seekTo(59'000ms);
    awaitTask(this->logic->playAudio());
    EXPECT_TRUE(
        this->player()->calls.contains(QString("play %1/mono.wav 59000").arg(this->logic->state.projectInfo->path)));
    this->player()->advance(2000);
    EXPECT_EQ(this->logic->state.playPosition(), 0ms);
    EXPECT_FALSE(this->logic->state.isPlaying());
}

TYPED_TEST(DetailLogicTest, TranscriptRecordsLoadInOrder) {
    const std::string second = tovmar::encodeTranscript({piece("x", 0, 10)});
    this->open(QVariantList{qlonglong(this->seed({tovmar::encodeTranscript(kPieces), second}).id)});
    EXPECT_EQ(this->view()->state().segmentList.size(), kPieces.size() + 1) << "both files appended";
    ASSERT_EQ(this->logic->state.segments.size(), 1u) << "segments holds the last one read";
    this->release();
    this->open(QVariantList{qlonglong(this->seed({"{not json"}).id)});
    EXPECT_TRUE(this->logic->state.segments.empty()) << "an unreadable transcript loads as empty";
    EXPECT_TRUE(this->logic->state.hasTranscribe());
}

TYPED_TEST(DetailLogicTest, BadRouteOrMissingProjectOrRecordPlaysNothing) {
    const auto id = this->seed({}, false, QStringLiteral("暂无转写")).id;
    const QVariant cases[] = {QVariant(),
                              QVariant(QString("5")),
                              QVariantList{5.5},
                              QVariantList{1, 2},
                              QVariantList{QString::number(id)},
                              QVariantList{qlonglong(9999)},
                              QVariantList{qlonglong(id)}};
    for (const QVariant& argument : cases) {
        this->open(argument);
        const auto& s = this->logic->state;
        EXPECT_FALSE(s.hasTranscribe());
        awaitTask(this->logic->playAudio());
        EXPECT_FALSE(this->player()->calls.join(",").contains("play")) << argument.toString().toStdString();
        EXPECT_FALSE(s.isPlaying());
        this->release();
    }
}

TYPED_TEST(DetailLogicTest, AMissingWavFileFailsQuietly) {
    const auto project = this->seed();
    QFile::remove(project.path + "/mono.wav");
    this->open(QVariantList{qlonglong(project.id)});
    awaitTask(this->logic->playAudio());
    EXPECT_EQ(this->player()->state(), PlayerState::failed);
    EXPECT_FALSE(this->logic->state.isPlaying());
    awaitTask(this->logic->pauseAudio());
    awaitTask(this->logic->stopAudio());
}

TYPED_TEST(DetailLogicTest, AForcedSignOutStopsAndRewinds) {
    this->open(QVariantList{qlonglong(this->seed().id)});
    awaitTask(this->logic->playAudio());
    this->player()->advance(5000);
    EXPECT_EQ(this->logic->state.playPosition(), 5s);
    this->bus->notifySessionExpired();
    QCoreApplication::processEvents();
    EXPECT_TRUE(this->player()->calls.contains("stop"));
    EXPECT_EQ(this->logic->state.playPosition(), 0s);
    EXPECT_FALSE(this->logic->state.isPlaying());
    this->bus->resetSessionExpired();
}

TYPED_TEST(DetailLogicTest, DeleteStopsFirstThenRemovesTheProject) {
    const auto project = this->seed();
    this->open(QVariantList{qlonglong(project.id)});
    awaitTask(this->logic->playAudio());
    this->player()->advance(3000);
    EXPECT_TRUE(awaitTask(this->logic->deleteProject()));
    EXPECT_EQ(this->player()->calls.last(), "stop");
    EXPECT_EQ(this->logic->state.playPosition(), 0s);
    const auto found = awaitTask(QuarnUtil::findProjectById(project.id));
    EXPECT_TRUE(found && !found.value());
    EXPECT_FALSE(QDir(project.path).exists());
}

TYPED_TEST(DetailLogicTest, AfterDisposeNoPendingWaitResumesIntoTheController) {
    const auto project = this->seed();
    this->open(QVariantList{qlonglong(project.id)});
    FakeAudioPlayer* p = this->player();
    awaitTask(this->logic->playAudio());
    QPointer<FakeAudioPlayer> guarded(p);
    // The delete waits for the stop; the page goes meanwhile.
    p->holdWaits = true;
    bool ended = false, deleted = true;
    auto run = [](TypeParam* logic, bool* ended, bool* deleted) -> QCoro::Task<void> {
        *deleted = co_await logic->deleteProject();
        *ended = true;
    };
    auto pending = run(this->logic, &ended, &deleted);
    EXPECT_FALSE(ended);
    this->release();
    EXPECT_TRUE(ended) << "the release ends the wait";
    EXPECT_FALSE(deleted) << "and the delete goes no further";
    EXPECT_TRUE(guarded.isNull()) << "the player is released with the controller";
    const auto found = awaitTask(QuarnUtil::findProjectById(project.id));
    EXPECT_TRUE(found && found.value());
}

TYPED_TEST(DetailLogicTest, FontSizeIsReadAndStored) {
    PrefUtil::setValue<int>("fontSizeMode", 2);
    this->open(QVariantList{qlonglong(this->seed().id)});
    EXPECT_EQ(this->logic->state.fontSizeMode(), FontSizeMode::large);
    awaitTask(this->logic->setFontSizeMode(FontSizeMode::medium));
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode").value_or(-1), 1);
}

TYPED_TEST(DetailLogicTest, ALongTranscriptComesHeadFirstAndKeepsOrderHighlightAndSeek) {
    const std::vector<tovmar::Segment> pieces = numbered(3000);
    this->open(QVariantList{qlonglong(this->seed({tovmar::encodeTranscript(pieces)}).id)});
    auto& s = this->logic->state;
    // The load ends with the head in; the rest may already have followed.
    const size_t head = s.segments.size();
    EXPECT_TRUE(head == TranscriptFileRead::kFirstPart || head == pieces.size()) << head;
    EXPECT_EQ(s.segments, std::vector<tovmar::Segment>(pieces.begin(), pieces.begin() + std::ptrdiff_t(head)));
    EXPECT_EQ(this->view()->state().segmentList(), s.segments);
    this->view()->seekAudioPosition(Ms(50'000));
    EXPECT_EQ(this->highlighted(), 50);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !this->logic->readingTranscripts(); }, 10000));
    EXPECT_EQ(s.segments, pieces) << "all of it, in order, once";
    EXPECT_EQ(this->view()->state().segmentList(), pieces);
    EXPECT_FALSE(s.transcriptFiles.unreadable());
    EXPECT_EQ(this->highlighted(), 50) << "the rest leaves the highlight where it was";
    this->view()->seekAudioPosition(Ms(2'500'000));
    EXPECT_EQ(this->highlighted(), 2500);
    emit this->player()->positionChanged(Ms(2'600'500));
    EXPECT_EQ(this->highlighted(), 2600);
    EXPECT_EQ(s.syncedSegmentIndex(), 2600);
}

TYPED_TEST(DetailLogicTest, ALongTranscriptMalformedAfterItsHeadCountsAsUnreadable) {
    std::string text = tovmar::encodeTranscript(numbered(1000));
    text.resize(text.size() - 20);
    this->open(QVariantList{qlonglong(this->seed({text}).id)}, false);
    QSignalSpy changed(this->logic, &ReviewLogic::transcriptFilesChanged);
    awaitTask(this->logic->initProjectAndJsonInfo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !this->logic->readingTranscripts(); }, 10000));
    const auto& s = this->logic->state;
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(s.transcriptFiles.read, 0);
    EXPECT_EQ(s.transcriptFiles.failed, 1);
    EXPECT_TRUE(s.transcriptFiles.unreadable());
    EXPECT_TRUE(s.segments.empty()) << "nothing of a malformed file is kept";
    EXPECT_TRUE(this->view()->state().segmentList.empty());
    emit this->player()->positionChanged(Ms(50'500));
    EXPECT_EQ(this->highlighted(), -1);
}

// A transcript the program closed while it grew to 2 GB: the review reads
// none of it (its size is past any real transcript's) and opens with the
// file counted unreadable, the other files as they are.
TYPED_TEST(DetailLogicTest, ATranscriptGrownPastTheBoundIsUnreadableUnread) {
    const quarn::ProjectInfo project = this->seed({tovmar::encodeTranscript(numbered(10))});
    ASSERT_TRUE(QFile::resize(project.path + "/ast_original.json", qint64(2) << 30));  // sparse
    const auto peakMb = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
        return 0LL;
    };
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
    const long long before = peakMb();
    QElapsedTimer opening;
    opening.start();
    this->open(QVariantList{qlonglong(project.id)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !this->logic->readingTranscripts(); }, 10000));
    std::cout << "a 2 GB transcript: read in " << opening.elapsed() << " ms, the peak grew by " << peakMb() - before
              << " MB\n";
    EXPECT_LT(peakMb() - before, 64) << "the file was held";
    const auto& s = this->logic->state;
    EXPECT_EQ(s.transcriptFiles.failed, 1);
    EXPECT_TRUE(s.transcriptFiles.unreadable());
    EXPECT_TRUE(s.segments.empty()) << "nothing of it is shown";
}

TYPED_TEST(DetailLogicTest, LeavingWhileTheRestIsReadShowsNothingMore) {
    const std::vector<tovmar::Segment> pieces = numbered(20000);
    this->open(QVariantList{qlonglong(this->seed({tovmar::encodeTranscript(pieces)}).id)});
    const size_t head = this->logic->state.segments.size();
    this->logic->dispose();
    EXPECT_FALSE(this->logic->readingTranscripts());
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(this->logic->state.segments.size(), head);
    EXPECT_EQ(this->view()->state().segmentList.size(), int(head));
    this->release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}
