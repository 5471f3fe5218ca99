// The main road, end to end, as a user meets it: the real sonvale under
// Xvfb with the cloud simulator, a simulated recorder and the private
// PulseAudio server, driven only by X pointer and key events on widgets
// found by object name. Each step checks its outcome where it lands: the
// database, the project folder, the simulators' records, the preferences
// and screenshots (kept under SV_ROAD_SHOTS when that names a folder).

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/pages/file/file_table.h"
#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr int kRoadWaitMs = 20000;

// The speech service's sessions whose requests asked for `language`.
int sessionsFor(const cloudsim::CloudSim& sim, const std::string& language) {
    int n = 0;
    for (const auto& c : sim.speech().connections())
        if (c.body.find("\"" + language + "\"") != std::string::npos) ++n;
    return n;
}

int resultsSent(const cloudsim::SpeechConnection& c, const std::string& kind) {
    int n = 0;
    for (const auto& m : c.sent)
        if (m.find(kind) != std::string::npos) ++n;
    return n;
}

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        ASSERT_TRUE(speakToFile("en", m_english, home("english.wav")));
        ASSERT_TRUE(speakToFile("cmn", m_chinese, home("chinese.wav")));
        m_road.startSonvale();
    }
    void TearDown() override {
        stop(m_player);
        m_road.stopAll();
    }

    const RoadScreen& screen() const { return m_road.screen(); }
    QString home(const QString& relative) const { return m_road.home(relative); }
    Json projects() const { return queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id"); }
    Json files(int projectId) const {
        return queryRows(m_road.database(),
                         "SELECT * FROM FileInfo WHERE projectInfoId = " + QString::number(projectId) + " ORDER BY id");
    }
    std::string diagnostics() const { return m_road.diagnostics(); }

    // 1. Password sign-in; sign-out from the settings; SMS-code sign-in.
    void signInByPasswordThenByCode() {
        ASSERT_TRUE(screen().waitFor("authPage", 40000)) << diagnostics();
        screen().shot("01_sign_in");
        ASSERT_TRUE(m_road.signInByPassword()) << diagnostics();
        screen().shot("02_home_after_password");
        EXPECT_TRUE(signedInAtSimulator("/login/account/byPwd"));
        // The store's own thread writes the file a moment after the change.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_road.preferences().value("userId", Json()).is_null(); }, 5000))
            << m_road.preferences().dump();

        ASSERT_TRUE(screen().clickWidget("nav_settings"));
        ASSERT_TRUE(screen().clickWidget("signOut"));
        ASSERT_TRUE(screen().clickWidget("dialogButton_退出登录"));
        ASSERT_TRUE(screen().waitFor("authPage", kRoadWaitMs)) << diagnostics();
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedInAtSimulator("/logout/exit"); }, kRoadWaitMs));

        ASSERT_TRUE(screen().waitFor("phoneField"));
        ASSERT_TRUE(screen().fill("phoneField", kPhone));
        ASSERT_TRUE(screen().clickWidget("sendCodeButton"));
        std::string code;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                code = m_road.sim().account().lastSmsCode(kPhone);
                return !code.empty();
            },
            kRoadWaitMs))
            << "no SMS code was sent\n"
            << diagnostics();
        ASSERT_TRUE(screen().fill("codeField", QString::fromStdString(code)));
        // The program takes the code as typed: a key typed twice or lost
        // would make the sign-in fail for a reason of the test's own.
        QString typed;
        ASSERT_TRUE(screen().waitUntil(
            [&](const std::vector<ShownWidget>& all) {
                for (const auto& w : all)
                    if (w.name == "codeField") typed = w.text;
                return typed == QString::fromStdString(code);
            },
            5000))
            << "the code field shows \"" << typed.toStdString() << "\", not " << code;
        ASSERT_TRUE(screen().clickWidget("agreementBox"));
        screen().shot("03_sign_in_by_code");
        ASSERT_TRUE(screen().clickWidget("codeLoginButton"));
        // A toast lasts a few seconds: note every one shown on the way.
        std::set<QString> toasts;
        const bool home = screen().waitUntil(
            [&](const std::vector<ShownWidget>& all) {
                bool there = false;
                for (const auto& w : all) {
                    if (w.name == "toast") toasts.insert(w.text);
                    if (w.name == "homePage") there = true;
                }
                return there;
            },
            30000);
        std::string shown;
        for (const auto& t : toasts) shown += " \"" + t.toStdString() + "\"";
        ASSERT_TRUE(home) << "toasts on the way:" << shown << "\n" << diagnostics();
        EXPECT_TRUE(signedInAtSimulator("/login/phone/checkCode"));
    }

    bool signedInAtSimulator(const std::string& path) const {
        for (const auto& r : m_road.sim().received())
            if (r.service == "account" && r.path == path && r.status == 200 && r.problem.empty()) return true;
        return false;
    }
    // 2. Home with the recorder and both cards; a transcription in meeting mode.
    void startMeetingTranscription() {
        ASSERT_TRUE(screen().waitFor("deviceInfoCard"));
        ASSERT_TRUE(screen().waitFor("transcribeCard"));
        ASSERT_TRUE(screen().waitFor("translationCard"));
        const auto widgets = screen().widgets();
        bool meeting = false;
        for (const auto& w : widgets)
            if (w.name.startsWith("marquee_") && w.name.contains("会议模式")) meeting = true;
        EXPECT_TRUE(meeting) << "the cards do not show meeting mode";
        screen().shot("04_home_recorder_and_cards");
        ASSERT_FALSE(m_road.recorder().commands().empty()) << "the program never spoke to the recorder";

        ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage")) << diagnostics();
        const auto chip = screen().waitFor("modeChipLabel");
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->text, "会议模式");
    }

    // 3. Speech shows as text with the waveform moving; pause, resume, a
    // language change and a dropped speech connection midway.
    void speakThroughPausesChangesAndADrop() {
        auto& speech = m_road.sim().speech();
        ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() > 0; }, kRoadWaitMs)) << "no speech session opened";
        playInto(m_player, home("chinese.wav"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return latestResults("transcript") >= 3; }, kRoadWaitMs))
            << "no results came back";
        const auto wave = screen().find("smallWaveformBox");
        ASSERT_TRUE(wave);
        screen().shot("05_live_a");
        QTest::qWait(600);
        screen().shot("06_live_b");
        EXPECT_TRUE(
            areaChanged(screen().shotFolder() + "/05_live_a.png", screen().shotFolder() + "/06_live_b.png", wave->rect))
            << "the waveform did not move";

        // Pause: the clock stops and the speech connection closes.
        const int before = int(speech.connections().size());
        ASSERT_TRUE(screen().clickWidget("record_transcribe_page__restore_button_key"));
        ASSERT_TRUE(screen().waitFor("record_transcribe_page__continue_button_key"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() == 0; }, kRoadWaitMs));
        const QString paused = screen().find("recordDuration")->text;
        QTest::qWait(1500);
        EXPECT_EQ(screen().find("recordDuration")->text, paused) << "the clock ran during the pause";
        screen().shot("07_paused");
        ASSERT_TRUE(screen().clickWidget("record_transcribe_page__continue_button_key"));
        ASSERT_TRUE(screen().waitFor("record_transcribe_page__restore_button_key"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return int(speech.connections().size()) > before && speech.openNow() > 0; },
                                    kRoadWaitMs))
            << "no new speech session after resuming";

        // The next session drops after two seconds of audio; the program
        // connects again by itself.
        cloudsim::SpeechScript dropping;
        dropping.abortAfterPackets = 50;
        speech.setDefaultScript(dropping);
        ASSERT_TRUE(changeLanguageTo("foreign", "英语"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessionsFor(m_road.sim(), "en") > 0; }, kRoadWaitMs))
            << "the language change opened no English session";
        stop(m_player);
        playInto(m_player, home("english.wav"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& c : speech.connections())
                    if (c.closedBy == "abort") return true;
                return false;
            },
            kRoadWaitMs))
            << "the scripted drop did not happen";
        speech.setDefaultScript({});
        const size_t afterDrop = speech.connections().size();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto all = speech.connections();
                return all.size() > afterDrop && !all.back().closed && resultsSent(all.back(), "transcript") > 0;
            },
            30000))
            << "the program did not connect again after the drop";
        screen().shot("08_live_after_drop");
        EXPECT_TRUE(speech.violations().empty()) << speech.violations().front();
    }

    int latestResults(const std::string& kind) const {
        const auto all = m_road.sim().speech().connections();
        return all.empty() ? 0 : resultsSent(all.back(), kind);
    }

    bool changeLanguageTo(const QString& tab, const QString& label) {
        if (!screen().clickWidget("languagePicker")) return false;
        if (!screen().waitFor("languageListLayer")) return false;
        if (!screen().clickWidget("languageTab_" + tab)) return false;
        screen().shot("08a_language_list");
        return screen().clickWidget("languageRow_" + label) && screen().waitGone("languageListLayer");
    }

    // Ends the live session from its toolbar; the newest of `count` stored projects, once complete.
    void endAndSave(size_t count, Json& project) {
        ASSERT_TRUE(screen().clickWidget("endButton"));
        ASSERT_TRUE(screen().waitFor("homePage", 30000)) << diagnostics();
        stop(m_player);
        Json rows;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                rows = projects();
                return rows.size() == count && rows.back().value("complete", 0) == 1;
            },
            kRoadWaitMs))
            << rows.dump();
        project = rows.back();
    }

    // Opens a project from its library row: anywhere left of the duration column.
    bool openFromLibrary(const QString& name, const QString& page) const {
        const auto row = libraryRow(name);
        return row && screen().click(QPoint(row->rect.left() + row->rect.width() / 4, row->rect.center().y())) &&
               screen().waitFor(page, kRoadWaitMs);
    }

    // 4. End and save; the library lists it first and finds it by a word of its name.
    void endSaveAndFindInLibrary() {
        Json project;
        ASSERT_NO_FATAL_FAILURE(endAndSave(1, project));
        m_projectName = QString::fromStdString(project["fileName"].get<std::string>());
        m_projectId = project["id"].get<int>();
        EXPECT_EQ(project["scene"], "transcribe");
        EXPECT_EQ(project["mode"], "meeting");
        EXPECT_FALSE(project["summary"].get<std::string>().empty());

        const QString folder = QString::fromStdString(project["path"].get<std::string>());
        m_wav = QDir(folder).filePath(m_projectName + ".wav");
        const auto length = wavLength(m_wav);
        ASSERT_TRUE(length) << m_wav.toStdString();
        // The row's duration is the recording's length, to the second.
        EXPECT_NEAR(double(project["duration"].get<std::int64_t>()), length->ms(), 1000.0);
        m_transcript = QDir(folder).filePath(m_projectName + "_ast_original.json");
        ASSERT_TRUE(QFileInfo::exists(m_transcript));
        bool listed = false;
        for (const auto& f : files(m_projectId))
            if (f.value("jsonType", "") == "ast_original") listed = true;
        EXPECT_TRUE(listed);

        ASSERT_TRUE(screen().clickWidget("nav_file"));
        ASSERT_TRUE(screen().waitFor("filePage"));
        ASSERT_TRUE(screen().waitUntil([&](const std::vector<ShownWidget>& all) {
            for (const auto& w : all)
                if (w.name == "fileTable" && !w.items.empty()) return w.items.front().text == m_projectName;
            return false;
        })) << "the library does not list the project first";
        screen().shot("09_library");

        // A word of its name: the scene part, "会议模式".
        ASSERT_TRUE(search("会议模式"));
        ASSERT_TRUE(screen().waitUntil([&](const std::vector<ShownWidget>& all) {
            for (const auto& w : all)
                if (w.name == "fileTable") return !w.items.empty() && w.items.front().text == m_projectName;
            return false;
        })) << "the search does not find the project";
        screen().shot("10_library_search");
        ASSERT_TRUE(search("没有这个词"));
        EXPECT_TRUE(screen().waitUntil([&](const std::vector<ShownWidget>& all) {
            for (const auto& w : all)
                if (w.name == "fileTable") return w.items.empty() || w.items.front().text != m_projectName;
            return true;
        })) << "the search finds the project by a word it does not hold";
        ASSERT_TRUE(screen().clickWidget("searchClear"));
    }

    // Types `key` into the library's search field until the field shows it,
    // more slowly each time: xdotool types a character outside the keyboard
    // map by remapping a key for it, and on a loaded machine the program can
    // read the key after the map has changed back, losing the character.
    bool search(const QString& key) const {
        for (const int delayMs : {30, 150, 400}) {
            if (!screen().fill("searchEdit", key, delayMs)) continue;
            const bool shown = screen().waitUntil(
                [&](const std::vector<ShownWidget>& all) {
                    for (const auto& w : all)
                        if (w.name == "searchEdit") return w.text == key;
                    return false;
                },
                5000);
            if (shown) return true;
        }
        return false;
    }

    // The library's row of the project, once shown.
    std::optional<ShownItem> libraryRow() const { return libraryRow(m_projectName); }
    std::optional<ShownItem> libraryRow(const QString& name) const {
        std::optional<ShownItem> row;
        (void)screen().waitUntil([&](const std::vector<ShownWidget>& all) {
            for (const auto& w : all)
                if (w.name == "fileTable")
                    for (const auto& item : w.items)
                        if (item.text == name) row = item;
            return row.has_value();
        });
        return row;
    }

    // Seconds played, from the toolbar's "mm:ss / mm:ss".
    int playedSeconds() const {
        const auto time = screen().find("timeText");
        return time ? secondsOf(time->text) : -1;
    }

    static bool speakerHasAStream() {
        const auto streams = pactl({"list", "short", "sink-inputs"});
        return streams && !streams->empty();
    }

    // The saved transcript's pieces as (start, end) in ms; -1 where one is missing.
    std::vector<std::pair<qint64, qint64>> pieceTimes() const {
        std::vector<std::pair<qint64, qint64>> out;
        QFile file(m_transcript);
        if (!file.open(QIODevice::ReadOnly)) return out;
        const Json doc = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!doc.is_array()) return out;
        for (const auto& piece : doc) {
            const Json a = piece.value("attributes", Json::object());
            out.emplace_back(a.value("shorthand-start", qint64(-1)), a.value("shorthand-end", qint64(-1)));
        }
        return out;
    }

    // One look at the review: the played seconds and the transcript's pieces in view.
    struct ReviewNow {
        int seconds = -1;
        std::vector<ShownItem> pieces;
        int highlighted() const {
            for (const auto& p : pieces)
                if (p.highlighted) return p.piece;
            return -1;
        }
    };
    ReviewNow reviewNow() const {
        ReviewNow now;
        for (const auto& w : screen().widgets()) {
            if (w.name == "timeText") now.seconds = secondsOf(w.text);
            if (w.name == "reviewTranscript") now.pieces = w.items;
        }
        return now;
    }
    // Whole seconds of "mm:ss / mm:ss"'s first part; -1 for another text.
    static int secondsOf(const QString& timeText) {
        const QStringList parts = timeText.section(" / ", 0, 0).split(':');
        return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
    }
    // Whether piece `index` spans second `seconds` of the audio, give or take the display's rounding.
    bool spans(int index, int seconds) const {
        const auto times = pieceTimes();
        if (index < 0 || index >= int(times.size())) return false;
        return times[size_t(index)].first / 1000 <= seconds && seconds <= times[size_t(index)].second / 1000 + 1;
    }

    // While it plays, the highlighted piece is the one under the position, and later ones follow.
    void highlightFollowsTheAudio() {
        std::vector<int> seen;
        int lastSeconds = -1;
        const bool advanced = QTest::qWaitFor(
            [&] {
                const ReviewNow now = reviewNow();
                lastSeconds = now.seconds;
                const int h = now.highlighted();
                if (h < 0) return false;
                EXPECT_TRUE(spans(h, now.seconds)) << "piece " << h << " is highlighted at " << now.seconds << " s";
                if (seen.empty() || seen.back() != h) seen.push_back(h);
                return h > seen.front();
            },
            kRoadWaitMs);
        std::string trail;
        for (int h : seen) trail += std::to_string(h) + " ";
        ASSERT_TRUE(advanced) << "the highlight did not move on with the audio; highlighted: " << trail << "(of "
                              << pieceTimes().size() << " pieces), last at " << lastSeconds << " s";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the highlight went back: " << trail;
        screen().shot("12b_review_highlight_moved");
    }

    // The saved start of a piece in view, in ms; -1 without one.
    qint64 startOf(const ShownItem& piece) const {
        const auto times = pieceTimes();
        return piece.piece >= 0 && piece.piece < int(times.size()) ? times[size_t(piece.piece)].first : qint64(-1);
    }

    // A click on a piece in view: the time jumps to its start and that piece is highlighted.
    void clickPieceAndLand(const ShownItem& target) {
        ASSERT_GE(startOf(target), 0) << "piece " << target.piece << " has no saved start";
        const int start = int(startOf(target) / 1000);
        const int from = reviewNow().seconds;
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(screen().click(target.rect));
        ReviewNow after;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                after = reviewNow();
                return after.highlighted() == target.piece;
            },
            kRoadWaitMs))
            << "piece " << target.piece << " was clicked; highlighted: " << after.highlighted();
        EXPECT_GE(after.seconds, start) << "the time did not jump to the piece's start";
        EXPECT_LE(after.seconds, start + 2) << "the time ran past the piece's start";
        // Playing on from `from` would reach a later piece only after this long.
        if (start > from) {
            EXPECT_LT(clock.elapsed(), startOf(target) - (from + 1) * 1000) << "reached by playing on";
        }
    }

    // A click on the first piece in view seeks back to it.
    void seekBackByClickingTheFirstPiece() {
        std::optional<ShownItem> first;
        for (const auto& p : reviewNow().pieces)
            if (startOf(p) >= 0 && (!first || startOf(p) < startOf(*first))) first = p;
        ASSERT_TRUE(first) << "no piece with a start in view";
        ASSERT_NO_FATAL_FAILURE(clickPieceAndLand(*first));
    }

    // As it plays on, the highlight follows the audio; a click on a later piece seeks forward.
    // The follow starts from the first piece: where the audio has got to by
    // the first look depends on how fast the build answers (the 2.0x part
    // plays on through the speed menu's clicks), and from the last piece
    // the highlight has nowhere to move on to.
    void followThenSeekForwardByClickingALaterPiece() {
        ASSERT_NO_FATAL_FAILURE(seekBackByClickingTheFirstPiece());
        ASSERT_NO_FATAL_FAILURE(highlightFollowsTheAudio());
        const ReviewNow now = reviewNow();
        // The piece furthest ahead, at least two whole seconds, so that the jump shows.
        std::optional<ShownItem> later;
        for (const auto& p : now.pieces)
            if (p.piece > now.highlighted() && startOf(p) / 1000 >= now.seconds + 2 &&
                (!later || startOf(p) > startOf(*later)))
                later = p;
        ASSERT_TRUE(later) << "no later piece in view to click; at " << now.seconds << " s";
        ASSERT_NO_FATAL_FAILURE(clickPieceAndLand(*later));
        screen().shot("12c_review_seeked");
    }

    // 5. The review page plays into the speaker; 2.0x runs twice as fast and keeps the pitch;
    // the highlight follows the audio and clicks on pieces seek there.
    void reviewAndPlay() {
        ASSERT_TRUE(openFromLibrary(m_projectName, "detailTranscribePage")) << diagnostics();
        ASSERT_TRUE(screen().waitFor("reviewTranscript"));
        screen().shot("11_review");
        ASSERT_TRUE(screen().clickWidget("playButton"));
        ASSERT_TRUE(screen().waitFor("pauseButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return speakerHasAStream(); }, kRoadWaitMs))
            << "nothing plays into the speaker";
        ASSERT_TRUE(QTest::qWaitFor([&] { return playedSeconds() >= 1; }, kRoadWaitMs));
        screen().shot("12_review_playing");
        const auto normalPitch = loudPitchHz(recordSpeaker(2000));
        ASSERT_TRUE(normalPitch) << "the speaker stayed silent while the review played";

        ASSERT_TRUE(screen().clickWidget("speedButton"));
        ASSERT_TRUE(screen().clickWidget("speedItem2.0"));
        ASSERT_TRUE(screen().waitGone("speedMenu"));
        const int from = playedSeconds();
        QElapsedTimer clock;
        clock.start();
        const auto fastPitch = loudPitchHz(recordSpeaker(2000));
        const int to = playedSeconds();
        // Without the pitch kept every frequency doubles.
        ASSERT_TRUE(fastPitch) << "the speaker stayed silent at 2.0x";
        EXPECT_LT(*fastPitch / *normalPitch, 1.4) << *normalPitch << " Hz -> " << *fastPitch << " Hz";
        // Twice the time that passed, give or take the display's whole seconds.
        EXPECT_GE(to - from, int(2 * clock.elapsed() / 1000) - 2) << from << " -> " << to;
        EXPECT_GT(to - from, int(clock.elapsed() / 1000)) << from << " -> " << to;
        // Back to the start while the audio still plays, then at 1.0x on.
        ASSERT_NO_FATAL_FAILURE(seekBackByClickingTheFirstPiece());
        screen().shot("12a_review_double_speed");
        ASSERT_TRUE(screen().clickWidget("speedButton"));
        ASSERT_TRUE(screen().clickWidget("speedItem1.0"));
        ASSERT_TRUE(screen().waitGone("speedMenu"));
        ASSERT_NO_FATAL_FAILURE(followThenSeekForwardByClickingALaterPiece());
        if (screen().find("pauseButton")) {
            ASSERT_TRUE(screen().clickWidget("pauseButton"));
        }
        ASSERT_TRUE(screen().clickWidget("backButton"));
        ASSERT_TRUE(screen().waitFor("filePage"));
    }

    // 6. "Send to recorder" from the row's menu: the WAV reaches the recorder byte for byte.
    void sendToRecorder() {
        const auto row = libraryRow();
        ASSERT_TRUE(row);
        const QRect more(row->rect.right() - file_table::kMoreCell, row->rect.top(), file_table::kMoreCell,
                         row->rect.height());
        ASSERT_TRUE(screen().click(more.center()));
        ASSERT_TRUE(screen().clickWidget("menuItem_音频导入录音笔")) << "the row menu has no send item";
        // A send of a few hundred kB is often over before a poll sees it running.
        bool shownRunning = false;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const Json rows = projects();
                if (!rows.empty() && rows[0].value("transferProgress", 0) == 1 && !shownRunning) {
                    screen().shot("14_library_sending");
                    shownRunning = true;
                }
                const auto transfers = m_road.recorder().transfers();
                return !transfers.empty() && transfers.back().ended && !rows.empty() &&
                       rows[0].value("transferProgress", 0) == 2;
            },
            120000))
            << projects().dump();
        screen().shot("15_library_sent");
        const auto transfer = m_road.recorder().transfers().back();
        QFile wav(m_wav);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        // The recorder gets the PCM after the 44-byte header the program writes.
        const QByteArray bytes = wav.readAll().mid(44);
        const QByteArray received(reinterpret_cast<const char*>(transfer.pcm.data()), qsizetype(transfer.pcm.size()));
        EXPECT_EQ(received.size(), bytes.size());
        EXPECT_TRUE(received == bytes) << "the recorder got other bytes than the WAV";
        EXPECT_EQ(QString::fromStdString(transfer.fileName), m_projectName + ".pcm");
        EXPECT_EQ(projects()[0].value("transferPercent", 0), 100);
        EXPECT_TRUE(m_road.recorder().violations().empty()) << m_road.recorder().violations().front();
    }

    // 7. A live translation (cn -> en): both transcripts saved, both columns on review.
    void translateAndReview() {
        ASSERT_TRUE(screen().clickWidget("nav_home"));
        auto& speech = m_road.sim().speech();
        const size_t before = speech.connections().size();
        ASSERT_TRUE(m_road.startFromCard("translationCard", "recordTranslationPage")) << diagnostics();
        ASSERT_TRUE(screen().waitFor("liveTranslation"));
        playInto(m_player, home("chinese.wav"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto all = speech.connections();
                return all.size() > before && resultsSent(all.back(), "translate") >= 3;
            },
            kRoadWaitMs))
            << "no translation results came back";
        const auto session = speech.connections().back();
        EXPECT_NE(session.body.find("\"cn\""), std::string::npos) << session.body;
        EXPECT_NE(session.body.find("\"en\""), std::string::npos) << session.body;
        QTest::qWait(500);
        screen().shot("16_live_translation");
        Json project;
        ASSERT_NO_FATAL_FAILURE(endAndSave(2, project));
        EXPECT_EQ(project["scene"], "translation");
        EXPECT_EQ(project["srcLanguage"], "cn");
        EXPECT_EQ(project["transLanguage"], "en");
        std::set<std::string> kinds;
        for (const auto& f : files(project["id"].get<int>())) {
            const std::string kind = f.value("jsonType", "");
            if (kind.empty()) continue;
            kinds.insert(kind);
            EXPECT_TRUE(QFileInfo(QString::fromStdString(f["filePath"].get<std::string>())).size() > 2) << kind;
        }
        EXPECT_EQ(kinds, (std::set<std::string>{"ast_original", "ast_translation"}));

        ASSERT_TRUE(screen().clickWidget("nav_file"));
        ASSERT_TRUE(
            openFromLibrary(QString::fromStdString(project["fileName"].get<std::string>()), "detailTranslationPage"))
            << diagnostics();
        const auto source = screen().waitFor("reviewTranscript");
        const auto target = screen().waitFor("reviewTranslation");
        ASSERT_TRUE(source && target);
        EXPECT_LT(source->rect.right(), target->rect.left()) << "the columns are not side by side";
        screen().shot("17_review_translation");
        ASSERT_TRUE(screen().clickWidget("backButton"));
        ASSERT_TRUE(screen().waitFor("filePage"));
    }

    // 8. SIGTERM while recording: the recording is saved, the exit code is
    // 0, and the next start signs in by itself and shows home.
    void terminateWhileRecordingAndRestart() {
        ASSERT_TRUE(screen().clickWidget("nav_home"));
        ASSERT_TRUE(screen().waitFor("homePage"));
        const size_t before = projects().size();
        startMeetingTranscription();
        ASSERT_FALSE(HasFatalFailure());
        playInto(m_player, home("english.wav"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return latestResults("transcript") >= 1; }, kRoadWaitMs));
        // What the speech service had heard (40 ms a packet) is audio the
        // recording had captured: the saved WAV holds at least that much.
        // (The first result comes after exactly 25 packets, so a prompt end
        // may leave exactly one second.)
        const double heardMs = double(m_road.sim().speech().connections().back().binaryFrames.size()) * 40.0;
        EXPECT_EQ(m_road.terminateSonvale(), 0) << diagnostics();
        stop(m_player);
        const Json rows = projects();
        ASSERT_EQ(rows.size(), before + 1) << rows.dump();
        EXPECT_EQ(rows.back().value("complete", 0), 1) << rows.back().dump();
        const QString folder = QString::fromStdString(rows.back()["path"].get<std::string>());
        const auto length = wavLength(QDir(folder).filePath(QString::fromStdString(rows.back()["fileName"]) + ".wav"));
        ASSERT_TRUE(length);
        EXPECT_GE(heardMs, 1000.0);
        EXPECT_GE(length->ms(), heardMs) << "the saved WAV lacks audio the speech service heard";

        const qsizetype starts = m_road.startsLogged();
        m_road.startSonvale();
        const QString route = m_road.waitForStart(starts);
        ASSERT_FALSE(route.isEmpty()) << "the next start did not end: " << m_road.startDiagnostics();
        ASSERT_TRUE(screen().waitFor("homePage", 30000)) << "the next start did not restore the session (started at "
                                                         << route.toStdString() << "): " << diagnostics();
        screen().shot("13_home_after_restart");
    }

    RoadSession m_road{"main_road"};
    QProcess m_player;
    QString m_projectName, m_wav, m_transcript;
    int m_projectId = 0;
    const QString m_english =
        "The quarterly meeting begins now. We review the budget, the schedule and the open "
        "questions from last week, then we agree on the next steps.";
    const QString m_chinese = "大家好，今天的会议讨论预算和进度，然后确定下一步的安排。";
};

}  // namespace

TEST_F(MainRoad, SignInRecordSaveFindReviewSendAndExitAsAUserDoes) {
    signInByPasswordThenByCode();
    ASSERT_FALSE(HasFatalFailure()) << "step 1: sign-in";
    startMeetingTranscription();
    ASSERT_FALSE(HasFatalFailure()) << "step 2: home and the start";
    speakThroughPausesChangesAndADrop();
    ASSERT_FALSE(HasFatalFailure()) << "step 3: live transcription";
    endSaveAndFindInLibrary();
    ASSERT_FALSE(HasFatalFailure()) << "step 4: save and the library";
    reviewAndPlay();
    ASSERT_FALSE(HasFatalFailure()) << "step 5: review and playback";
    sendToRecorder();
    ASSERT_FALSE(HasFatalFailure()) << "step 6: send to the recorder";
    translateAndReview();
    ASSERT_FALSE(HasFatalFailure()) << "step 7: live translation";
    terminateWhileRecordingAndRestart();
    ASSERT_FALSE(HasFatalFailure()) << "step 8: exit during a recording";
}
