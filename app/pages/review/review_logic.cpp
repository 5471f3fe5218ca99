/*
 * Runs one review page: it loads the project and its transcripts, owns the audio player and writes
 * the results into a state that the widgets bind to. onInit connects the player and starts the
 * speed and font size loading, while initProjectAndJsonInfo reads the stored files; after that the
 * player's positions choose the transcript piece to light. Coroutines that use members after a
 * wait check a LifeGuard first, as the controller may be gone by then. dispose cancels the reads,
 * then closes the views, then releases the player, and does so once however often it is called.
 */
#include "app/pages/review/review_logic.h"

#include <QFileInfo>

#include <algorithm>

#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/tovmar/transcript_file.h"
#include "app/pages/project_actions/delete_dialog.h"
#include "app/preferences/pref_util.h"
#include "app/store/store.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

using review::Ms;
using namespace std::chrono_literals;

QString review::speedText(double rate) {
    // Two decimals, then trailing zeros go, but one digit stays after the point: 1 gives 1.0, 1.5
    // gives 1.5 and 1.25 stays. Icon names and reports use this text.
    QString text = QString::number(rate, 'f', 2);
    while (text.endsWith('0') && !text.endsWith(".0")) text.chop(1);
    return text;
}

int review::findPlayedSegment(const std::vector<tovmar::Segment>& segments, std::int64_t ms) {
    // Builds the whole index for a single question; repeated look-ups over the same pieces should
    // keep a PlayedPieces.
    PlayedPieces pieces;
    pieces.take(segments);
    return pieces.find(ms);
}

// Rebuilds everything, so it has to be called after every change of the pieces: find returns
// indexes into the list as it was here.
void review::PlayedPieces::take(const std::vector<tovmar::Segment>& segments) {
    m_starts.clear();
    m_ends.clear();
    m_reach.clear();
    m_starts.reserve(segments.size());
    m_ends.reserve(segments.size());
    m_reach.reserve(segments.size());
    m_ordered = true;
    for (const tovmar::Segment& piece : segments) {
        // A missing time becomes -1. With both missing the piece covers no position from 0 on.
        const std::int64_t start = piece.attributes.shorthandStart.value_or(-1);
        const std::int64_t end = piece.attributes.shorthandEnd.value_or(-1);
        // Equal starts count as ordered. An untimed piece after a timed one, -1 after 2000, breaks
        // the order, and find then scans the list.
        m_ordered = m_ordered && (m_starts.empty() || start >= m_starts.back());
        // The latest end so far: ends of 5000, 3000 and 9000 give 5000, 5000 and 9000. This never
        // falls, so it can be searched by halves even where pieces overlap.
        m_reach.push_back(m_reach.empty() ? end : std::max(m_reach.back(), end));
        m_starts.push_back(start);
        m_ends.push_back(end);
    }
}

int review::PlayedPieces::find(std::int64_t ms) const {
    // Both ends of a piece belong to it, and the first match in list order wins, in this scan as
    // in the search below.
    if (!m_ordered) {
        for (size_t i = 0; i < m_starts.size(); ++i)
            if (m_starts[i] <= ms && ms <= m_ends[i]) return int(i);
        return -1;
    }
    // The pieces that start by ms come first; among them the first that
    // reaches ms ends at or after it.
    const auto started = std::upper_bound(m_starts.begin(), m_starts.end(), ms) - m_starts.begin();
    // With starts 0, 2000, 4000 and that reach of 5000, 5000, 9000, position 5500 has three
    // started pieces, and the first reach of at least 5500 is at index 2.
    const auto first = std::lower_bound(m_reach.begin(), m_reach.begin() + started, ms) - m_reach.begin();
    // In a gap no started piece reaches the position: pieces 0 to 3000 and 4000 to 6000 asked for
    // 3500 give one started piece and an index of 1, hence -1.
    return first < started ? int(first) : -1;
}

DetailTranscribeState::DetailTranscribeState(const QVariant& routeArgument) {
    const QVariantList list = routeArgument.toList();
    // The type is checked too, because toList also converts other list types, such as a string
    // list.
    if (routeArgument.typeId() != QMetaType::QVariantList || list.size() != 1) return;
    // Only integers count: a number held as text would convert as well, but it is refused and
    // routeValid is not set.
    switch (list.front().typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            projectId = list.front().toLongLong();
            routeValid = true;
            break;
        default:
            break;
    }
}

bool DetailTranscribeState::hasTranscribe() const {
    // The phrase is compared literally with the stored summary, so changing its wording here alone
    // would make empty projects look transcribed.
    return projectInfo && !projectInfo->summary.isEmpty() && projectInfo->summary != QStringLiteral("暂无转写");
}

ReviewLogic::ReviewLogic(QString tag, QString fileType, std::unique_ptr<DetailTranscribeState> state)
    : m_tag(std::move(tag)), m_fileType(std::move(fileType)), m_state(std::move(state)) {}

// Covers a controller deleted without an explicit dispose; after one, the call returns at once.
ReviewLogic::~ReviewLogic() { dispose(); }

void ReviewLogic::info(const QString& text) const { LogUtil::info(m_tag, text); }

void ReviewLogic::onInit() {
    // The registry owns the transcript controller; this class only keeps a pointer that it tests
    // before use.
    m_transcribeLogic = fw::Registry::instance().put(std::make_unique<TranscribeLogic>());
    onInitViews();
    QPointer<ReviewLogic> self(this);
    // The callback is stored in another object, which may call it after this controller is gone.
    m_transcribeLogic->onSeekAudioPosition = [self](Ms position) {
        if (self) self->seekToPiece(position);
    };
    // Created and connected before startUp, whose first step sends the rate to the player.
    m_player = AudioPlayer::create();
    connectPlayer();
    fw::startTask(startUp(), m_tag);
}

QCoro::Task<void> ReviewLogic::startUp() {
    fw::LifeGuard guard(this);
    co_await loadPlaybackSpeed();
    if (!guard) co_return;
    co_await loadFontSizeMode();
    if (!guard) co_return;
    // Without a registered session bus the page works all the same, just without stopping at the
    // session's end.
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>()) {
        // The listener holds this controller directly, so dispose has to take it off the bus.
        m_sessionExpireWorker = bus->sessionExpired.listen([this](bool expired) {
            if (expired) fw::startTask(stopAudio(), m_tag);
        });
    }
}

void ReviewLogic::connectPlayer() {
    AudioPlayer* p = m_player.get();
    connect(p, &AudioPlayer::stateChanged, this, [this](PlayerState s) {
        m_state->isPlaying.set(s == PlayerState::playing);
        // The start-up rate is sent before any recording is opened, so from the first playAudio on
        // each change to playing sends the chosen rate again. It goes straight to the player,
        // which avoids another report.
        if (s == PlayerState::playing && m_reapplySpeed && m_player)
            fw::startTask(m_player->setRate(m_state->currentSpeed()), m_tag);
    });
    connect(p, &AudioPlayer::durationChanged, this, [this](Ms d) { m_state->audioDuration.set(d); });
    connect(p, &AudioPlayer::positionChanged, this, [this](Ms position) {
        // The state comes first, so that the highlight and the onPosition hook see the new
        // position in it.
        m_state->playPosition.set(position);
        syncLyrics(position);
        onPosition(position);
    });
    // playAudio starts from playPosition, so after the end the next play begins at the start.
    connect(p, &AudioPlayer::completed, this, [this] { m_state->playPosition.set(0ms); });
}

// --- loading ---

QCoro::Task<void> ReviewLogic::initProjectAndJsonInfo() {
    // Set before the first wait, so a second call returns even while the first is still loading.
    // m_loaded marks the end of the work.
    if (m_loadStarted) co_return;
    m_loadStarted = true;
    DetailTranscribeState& s = *m_state;
    fw::LifeGuard guard(this);
    if (s.routeValid) {
        const auto found = co_await QuarnUtil::findProjectById(s.projectId);
        if (!guard) co_return;
        if (found && found.value()) s.projectInfo = *found.value();
    } else {
        LogUtil::warning(m_tag, "the route argument is not a list holding one project id");
    }
    info("project loaded: " +
         (s.projectInfo ? QString::fromStdString(s.projectInfo->toJson().dump()) : QStringLiteral("null")));
    if (s.projectInfo) {
        // A missing folder is only noted; the stored file records are still read.
        s.folderMissing = !QFileInfo(s.projectInfo->path.trimmed()).isDir();
        if (s.folderMissing) LogUtil::warning(m_tag, "the project folder is missing: " + s.projectInfo->path);
        const auto files = co_await QuarnUtil::findByProjectInfoId(s.projectId);
        if (!guard) co_return;
        if (files) s.fileInfos = files.value();
        logFileInfos();
        std::vector<std::optional<TranscriptList>> lists;
        // Worked out for all files beforehand, because the loop has to see whether a later file
        // goes to the same list.
        for (const quarn::FileInfo& file : s.fileInfos) lists.push_back(transcriptList(file));
        for (size_t i = 0; i < s.fileInfos.size(); ++i) {
            const quarn::FileInfo& file = s.fileInfos[i];
            if (lists[i]) {
                // A later file of the same list waits for all of this one,
                // so that the list keeps the files' order.
                const bool another = std::any_of(lists.begin() + std::ptrdiff_t(i) + 1, lists.end(),
                                                 [&](const auto& l) { return l && l->files == lists[i]->files; });
                co_await loadTranscript(file.filePath, *lists[i], another);
                if (!guard) co_return;
            } else if (file.fileType == "audio" && file.audioType == QStringLiteral("mono_wav")) {
                // With several such recordings the last one is used. Its stored duration, or 0
                // without one, serves until the player tells its own.
                s.audioFile = file;
                s.audioDuration.set(Ms(file.duration.value_or(0)));
            }
        }
    }
    // Says that loading has ended, not that a project was found: an invalid route gets here too.
    m_loaded = true;
}

std::optional<ReviewLogic::TranscriptList> ReviewLogic::transcriptList(const quarn::FileInfo& file) {
    // Other files belong to no list and fall through to the audio check in the caller.
    if (file.fileType != "json" || file.jsonType != QStringLiteral("ast_original")) return std::nullopt;
    QPointer<TranscribeLogic> logic = m_transcribeLogic;
    // The pointers lead into this controller's state, so coroutines holding the list may use them
    // only after their guard check.
    return TranscriptList{&m_state->segments, &m_state->segmentTimes, &m_state->transcriptFiles, logic.data(),
                          [logic](std::vector<tovmar::Segment> pieces) {
                              if (logic) logic->handleSegmentsStructEvent(std::move(pieces));
                          }};
}

QCoro::Task<void> ReviewLogic::loadTranscript(QString path, TranscriptList list, bool wholly) {
    auto read = std::make_shared<TranscriptFileRead>(path);
    // Registered so that dispose can cancel it while it runs.
    m_reads.push_back(read);
    fw::LifeGuard guard(this);
    TranscriptFileRead::FirstPart first = co_await read->first();
    if (!guard || m_disposed) co_return;
    if (!first.pieces) {
        // Pieces and times are emptied together here, so find cannot return an index into a list
        // that no longer exists.
        dropRead(read);
        ++list.files->failed;
        list.pieces->clear();
        list.times->take(*list.pieces);
        co_return;
    }
    ++list.files->read;
    *list.pieces = first.pieces.value();
    list.times->take(*list.pieces);
    // Taken before this file's pieces are shown: appendRest cuts the view back to this length if
    // the rest turns out malformed.
    const int before = list.logic ? list.logic->state().segmentList.size() : 0;
    // Announced before the first part is shown, so the view already knows that the list is not
    // complete.
    if (list.logic && !first.whole) list.logic->setMorePiecesExpected(true);
    list.show(std::move(first.pieces).value());
    if (first.whole) {
        dropRead(read);
        co_return;
    }
    if (wholly) {
        co_await appendRest(std::move(read), std::move(list), before);
    } else {
        // Not awaited: loading goes on and the page can show the first part while the rest is
        // read.
        fw::startTask(appendRest(std::move(read), std::move(list), before), m_tag);
    }
}

// All parameters are taken by value, because this task can outlive the call that started it.
QCoro::Task<void> ReviewLogic::appendRest(std::shared_ptr<TranscriptFileRead> read, TranscriptList list, int before) {
    fw::LifeGuard guard(this);
    engine::Result<std::vector<tovmar::Segment>> rest = co_await read->rest();
    if (!guard || m_disposed) co_return;
    dropRead(read);
    // Before the result is looked at, so that a failure ends the expectation as well.
    if (list.logic) list.logic->setMorePiecesExpected(false);
    if (!rest) {
        // The file is malformed after all: none of it is shown.
        --list.files->read;
        // The file moves from one count to the other: one read and none failed become none read
        // and one failed.
        ++list.files->failed;
        list.pieces->clear();
        list.times->take(*list.pieces);
        // With 40 pieces shown earlier and 200 from the first part, the view goes from 240 back to
        // 40.
        if (list.logic) list.logic->state().segmentList.truncate(before);
        // The page may have finished loading long before this, so it has to be told that the
        // counts changed.
        emit transcriptFilesChanged();
        co_return;
    }
    std::vector<tovmar::Segment> more = std::move(rest).value();
    // Copied here because the same pieces are moved into the view two steps on. Appending leaves
    // the earlier indexes valid.
    list.pieces->insert(list.pieces->end(), more.begin(), more.end());
    list.times->take(*list.pieces);
    list.show(std::move(more));
}

void ReviewLogic::dropRead(const std::shared_ptr<TranscriptFileRead>& read) {
    m_reads.erase(std::remove(m_reads.begin(), m_reads.end(), read), m_reads.end());
}

// --- speed and font size ---

QCoro::Task<void> ReviewLogic::loadPlaybackSpeed() { co_await setPlaybackSpeed(1.0); }

QCoro::Task<void> ReviewLogic::setPlaybackSpeed(double rate) {
    fw::LifeGuard guard(this);
    // Without a player the rate is still stored, and the button shows it.
    if (m_player) co_await m_player->setRate(rate);
    if (!guard) co_return;
    // Only after the player has been asked, so the button does not run ahead of it.
    m_state->currentSpeed.set(rate);
    report("FD2507002006", {{"speed", review::speedText(rate).toStdString()}});
}

QCoro::Task<void> ReviewLogic::loadFontSizeMode() {
    const int index = PrefUtil::getValue<int>("fontSizeMode").value_or(0);
    // The preference holds the mode as a number, used here as an index, so this order has to match
    // the enum's values. A stored 7 is clamped to large and -3 to small.
    static const FontSizeMode modes[] = {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large};
    // Not saved again, as the value has just been read from there.
    co_await setFontSizeMode(modes[std::clamp(index, 0, 2)], false);
}

QCoro::Task<void> ReviewLogic::setFontSizeMode(FontSizeMode mode, bool save) {
    m_state->fontSizeMode.set(mode);
    if (save) PrefUtil::setValue<int>("fontSizeMode", int(mode));
    co_return;
}

// --- following the playback ---

void ReviewLogic::syncIndex(const review::PlayedPieces& times, Ms position, fw::Observable<int>& synced,
                            transcript::TranscriptLogic* logic) {
    const int found = times.find(position.count());
    if (!logic) return;
    if (found < 0) {
        // Comes for every position in a gap: only a shown highlight needs clearing.
        if (logic->state().currentSegmentIndex() != -1) fw::startTask(logic->scrollToSegment(-1), "review");
        return;
    }
    // Many positions fall inside one piece; the list scrolls when the piece changes.
    if (found == synced()) return;
    synced.set(found);
    fw::startTask(logic->scrollToSegment(found), "review");
}

void ReviewLogic::lightPieceStartingAt(const std::vector<tovmar::Segment>& pieces, const review::PlayedPieces& times,
                                       Ms position, fw::Observable<int>& synced, transcript::TranscriptLogic* logic) {
    // The clicked piece, not the one before it that ends where it starts.
    const auto starts = std::find_if(pieces.begin(), pieces.end(), [&](const tovmar::Segment& piece) {
        // Of pieces 0 to 2000 and 2000 to 4000, a click on the second seeks to 2000, where find
        // would return the first. A piece without a start time never matches.
        return piece.attributes.shorthandStart == position.count();
    });
    if (starts == pieces.end() || !logic) return syncIndex(times, position, synced, logic);
    const int index = int(starts - pieces.begin());
    // Set without comparing, so a click on the piece already lit scrolls to it again.
    synced.set(index);
    fw::startTask(logic->scrollToSegment(index), "review");
}

void ReviewLogic::syncLyrics(Ms position) {
    syncIndex(m_state->segmentTimes, position, m_state->syncedSegmentIndex, m_transcribeLogic.data());
}

// --- playback ---

QCoro::Task<void> ReviewLogic::playAudio() {
    DetailTranscribeState& s = *m_state;
    // The recording is known only after loading has met a mono_wav file.
    if (!s.audioFile || !m_player) {
        LogUtil::warning(m_tag, "playAudio: the project has no mono_wav record");
        co_return;
    }
    const QString path = s.audioFile->filePath;
    info("playAudio, audio path: " + path);
    // Set before play, because the change to playing can arrive while play is still awaited.
    m_reapplySpeed = true;
    fw::LifeGuard guard(this);
    // Starting from the state's position covers both going on after a pause and a seek made before
    // the first play.
    co_await m_player->play(path, s.playPosition());
    if (!guard) co_return;
    if (m_player && m_player->state() == PlayerState::failed) {
        LogUtil::warning(m_tag, "playAudio: the recording cannot be played: " + path);
        ToastUtil::showWarning(AppLocalizations::current().recordingCannotBePlayed());
    }
    report("FD2507002003");
}

QCoro::Task<void> ReviewLogic::pauseAudio() {
    if (!m_player) co_return;
    fw::LifeGuard guard(this);
    co_await m_player->pause();
    if (!guard) co_return;
    report("FD2507002004");
}

QCoro::Task<void> ReviewLogic::stopAudio() {
    if (!m_player) co_return;
    fw::LifeGuard guard(this);
    co_await m_player->stop();
    if (!guard) co_return;
    // Unlike a pause, a stop makes the next play begin at the start.
    m_state->playPosition.set(0ms);
}

Ms ReviewLogic::withinDuration(Ms position) const {
    Ms duration = m_state->audioDuration();
    // The project's stored duration stands in until the recording's own is known.
    if (duration <= Ms(0) && m_state->projectInfo) duration = Ms(m_state->projectInfo->duration);
    position = std::max(position, Ms(0));
    // With 60 000 ms, 75 000 becomes 60 000 and -200 becomes 0. With no duration known only the
    // lower bound holds.
    return duration > Ms(0) ? std::min(position, duration) : position;
}

void ReviewLogic::seekTo(Ms position) {
    position = withinDuration(position);
    // The state is set here and not left to the player, which tells no position while paused. It
    // also keeps the place for a later play when there is no player.
    m_state->playPosition.set(position);
    if (m_player) m_player->seek(position);
}

void ReviewLogic::seekToPiece(Ms position) {
    // A piece whose start lies past the end (a stored time that is wrong)
    // is lit, and the clock stops at the end.
    seekTo(position);
    // The player tells its position only while it plays: paused, the piece
    // would stay dark until playback starts.
    lightPieceStartingAt(m_state->segments, m_state->segmentTimes, position, m_state->syncedSegmentIndex,
                         m_transcribeLogic.data());
    // The hook gets the position as clicked, not the one clamped by seekTo.
    onPieceSeek(position);
}

void ReviewLogic::fastForward() {
    const Ms position = m_state->playPosition();
    const Ms duration = m_state->audioDuration();
    // At the end a press goes back to the start, and with a duration of 0 it stays there. At 50 s
    // of 60 the first press stops at 60 and the next one returns to 0.
    if (position >= duration) {
        seekTo(0ms);
        return;
    }
    seekTo(std::min(position + 15s, duration));
    report("FD2507002007");
}

void ReviewLogic::rewind() {
    // From 10 s the result would be -5, so it stops at 0.
    seekTo(std::max(m_state->playPosition() - 15s, Ms(0)));
    report("FD2507002008");
}

// --- deleting and the end ---

void ReviewLogic::showDeleteConfirmDialog(QWidget* context, const QString& name, std::function<void()> action) {
    file_dialogs::showDeleteConfirmDialog(context, 1, name, std::move(action));
}

QCoro::Task<bool> ReviewLogic::deleteProject() {
    fw::LifeGuard guard(this);
    // Awaited first, so playback has stopped before the project's files are removed.
    co_await stopAudio();
    if (!guard) co_return false;
    // A folder outside the tree is left by the delete: the user is told.
    const auto stored = co_await QuarnUtil::findProjectById(m_state->projectId);
    if (!guard) co_return false;
    // Decided before the delete, while the project's record can still be read. If the look-up
    // failed, the plain success message is used.
    const bool outside = stored && stored.value() && QuarnUtil::folderLiesOutside(*stored.value());
    const auto deleted = co_await QuarnUtil::deleteProject(m_state->projectId);
    if (!guard) co_return false;
    // A failure is logged and shown here, so the caller only needs the result: true means that the
    // project was deleted.
    if (!deleted) {
        LogUtil::error(m_tag, "deleteProject failed: " + QString::fromStdString(deleted.error()));
        file_dialogs::showDeleteFailed(deleted.error());
        co_return false;
    }
    if (outside) {
        ToastUtil::showWarning(AppLocalizations::current().deletedLeavingOutsideFolder());
    } else {
        ToastUtil::showSuccess(QStringLiteral("删除成功"));
    }
    co_return true;
}

void ReviewLogic::dispose() {
    if (m_disposed) return;
    // Set first: the object can live on after dispose, and the transcript tasks test this flag
    // besides their guard.
    m_disposed = true;
    // A read still running stops at its next piece; its pieces go nowhere.
    for (const auto& read : m_reads) read->cancel();
    m_reads.clear();
    if (m_transcribeLogic) m_transcribeLogic->dispose();
    disposeViews();
    if (m_player) {
        // Disconnected first: nothing the release emits reaches this controller.
        disconnect(m_player.get(), nullptr, this, nullptr);
        m_player->release();
        m_player.reset();
    }
    // The bus is looked up again, since it may have gone or never existed. A worker of 0 means
    // that startUp did not get as far as listening.
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>(); bus && m_sessionExpireWorker)
        bus->sessionExpired.unlisten(m_sessionExpireWorker);
    m_sessionExpireWorker = 0;
}

void ReviewLogic::report(const QString& id, const nlohmann::ordered_json& extra) {
    // A report needs the project's file id, so whatever happens before the project is loaded, such
    // as setting the start-up speed, goes unreported.
    if (!m_state->projectInfo) return;
    LogReportUtils::fileReportLog(id, m_state->projectInfo->fileId, m_fileType, extra);
}

#include "moc_review_logic.cpp"
