#pragma once
// ReviewLogic: what the two review controllers share. DetailTranscribeLogic
// (detail_transcribe/) reviews a transcription project, DetailTranslationLogic
// (its twin, in detail_translation/) a translation project; they differ in the
// stored files they load, the views they keep in step and their report file type.
//
// The controller loads the project, its file records and its transcript
// (TranscriptFileRead): the load ends once the first pieces of each list
// are in (a long transcript's first screen); the rest of a long file is
// read on a pool thread and goes to its list afterwards, in the files'
// order; a fault in a file's rest still makes it count as unreadable, as a
// fault at its start does. It plays the project's WAV file through its own AudioPlayer (speed, seeking,
// 15-second steps), highlights the piece under the playback position,
// holds the font size, deletes the project on request and stops playback
// on a forced sign-out. UI thread only; every flow checks the controller's
// life after each wait, so nothing resumes into it after dispose.

#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/components/font_size_selector.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"
#include "app/services/player/audio_player.h"

namespace review {

using Ms = std::chrono::milliseconds;

// The speeds of the menu, in order; 1.0 is the speed at start.
inline constexpr double kSpeeds[] = {0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
// A speed as decimal text with at least one digit after the point: "0.75",
// "1.0", "2.0". Image names, menu labels and the speed report use it.
QString speedText(double rate);

// The first piece whose start ≤ ms ≤ end (a missing bound counts as −1),
// or −1.
int findPlayedSegment(const std::vector<tovmar::Segment>& segments, std::int64_t ms);

// The times of a list's pieces, for finding the piece under the playback
// position at every tick of the player: findPlayedSegment's answer, found
// by halving where the starts run in order (as a recording's pieces do),
// else by the same scan over the times alone. An hour into a 5-hour review
// the scan passed some 3,000 pieces a tick. Taken again after every change
// to the pieces.
class PlayedPieces {
public:
    void take(const std::vector<tovmar::Segment>& segments);
    // findPlayedSegment(segments, ms) for the pieces last taken.
    int find(std::int64_t ms) const;

private:
    std::vector<std::int64_t> m_starts;  // a missing bound as −1
    std::vector<std::int64_t> m_ends;
    // The greatest end among the pieces up to each: it first reaches a time
    // at the first piece that ends at or after it.
    std::vector<std::int64_t> m_reach;
    bool m_ordered = true;  // the starts never fall
};

}  // namespace review

// The transcript files of one list ("ast_original", or "ast_translation"):
// how many could be read and how many not. The list is unreadable when a
// file failed and none was read; the page then says so instead of showing
// an empty list.
struct TranscriptFiles {
    int read = 0;
    int failed = 0;
    bool unreadable() const { return failed > 0 && read == 0; }
};

struct DetailTranscribeState {
    std::int64_t projectId = 0;
    bool routeValid = false;  // the argument was a one-element list holding an integer
    std::optional<quarn::ProjectInfo> projectInfo;
    std::vector<quarn::FileInfo> fileInfos;
    std::optional<quarn::FileInfo> audioFile;
    std::vector<tovmar::Segment> segments;
    review::PlayedPieces segmentTimes;  // segments' times, kept with them
    TranscriptFiles transcriptFiles;
    // The project's folder is gone (removed or moved behind the program's
    // back): the page says so instead of showing lists that cannot be had.
    bool folderMissing = false;
    fw::Observable<int> syncedSegmentIndex{-1};
    fw::Observable<FontSizeMode> fontSizeMode{FontSizeMode::small};
    fw::Observable<bool> isPlaying{false};
    fw::Observable<review::Ms> audioDuration{review::Ms(0)};
    fw::Observable<review::Ms> playPosition{review::Ms(0)};
    fw::Observable<double> currentSpeed{1.0};

    explicit DetailTranscribeState(const QVariant& routeArgument);
    virtual ~DetailTranscribeState() = default;
    bool hasTranscribe() const;
    // Any of the page's lists could not be read.
    virtual bool anyTranscriptUnreadable() const { return transcriptFiles.unreadable(); }
};

class TranscriptFileRead;

class ReviewLogic : public fw::Controller {
    Q_OBJECT
public:
    ~ReviewLogic() override;

    // The file type of the reports: "transcribe" or "translation".
    const QString& fileType() const { return m_fileType; }
    DetailTranscribeState& reviewState() { return *m_state; }
    TranscribeLogic* transcribeLogic() const { return m_transcribeLogic.data(); }
    AudioPlayer* player() const { return m_player.get(); }
    bool loaded() const { return m_loaded; }
    // Transcript files are still being read (the rest of a long one).
    bool readingTranscripts() const { return !m_reads.empty(); }

    fw::Observable<bool> speedHover{false};
    fw::Observable<bool> fontSizeHover{false};

    void onInit() override;
    void onClose() override { dispose(); }

    // Runs once; a second call does nothing.
    QCoro::Task<void> initProjectAndJsonInfo();
    QCoro::Task<void> loadPlaybackSpeed();
    QCoro::Task<void> setPlaybackSpeed(double rate);
    QCoro::Task<void> loadFontSizeMode();
    QCoro::Task<void> setFontSizeMode(FontSizeMode mode, bool save = true);
    void syncLyrics(review::Ms position);

    QCoro::Task<void> playAudio();
    QCoro::Task<void> pauseAudio();
    QCoro::Task<void> stopAudio();
    void seekTo(review::Ms position);
    // `position` within the recording: 0 to the player's duration, or the
    // project's before the player has opened the file.
    review::Ms withinDuration(review::Ms position) const;
    // A click on the piece starting at `position`: the clock goes there and
    // the piece is lit, playing or paused.
    void seekToPiece(review::Ms position);
    void fastForward();
    void rewind();

    // Asks before deleting; only "删除" runs `action`.
    void showDeleteConfirmDialog(QWidget* context, const QString& name, std::function<void()> action);
    // Stops playback, deletes the project and confirms; false when the
    // deletion failed (logged, "删除失败" shown) or the controller went
    // meanwhile.
    QCoro::Task<bool> deleteProject();
    void dispose();

    // A usage report with the project's fileId and this page's file type;
    // skipped while no project is loaded.
    void report(const QString& id, const nlohmann::ordered_json& extra = {});

signals:
    // A list's file counts changed after the load ended: the rest of a
    // file turned out malformed, so the list may be unreadable now.
    void transcriptFilesChanged();

protected:
    // What a transcript file record fills: the pieces kept for following
    // the playback (and their times), the list's file count and the view
    // logic shown.
    struct TranscriptList {
        std::vector<tovmar::Segment>* pieces = nullptr;
        review::PlayedPieces* times = nullptr;
        TranscriptFiles* files = nullptr;
        QPointer<transcript::TranscriptLogic> logic;
        std::function<void(std::vector<tovmar::Segment>)> show;
    };
    ReviewLogic(QString tag, QString fileType, std::unique_ptr<DetailTranscribeState> state);
    const QString& tag() const { return m_tag; }
    // The translation controller's additions.
    virtual void onInitViews() {}
    // The list a file record fills, or none when it is no transcript file.
    virtual std::optional<TranscriptList> transcriptList(const quarn::FileInfo& file);
    virtual void logFileInfos() {}
    virtual void onPosition(review::Ms) {}
    // A click on a piece: the other lists light theirs.
    virtual void onPieceSeek(review::Ms) {}
    virtual void disposeViews() {}
    // Highlights the piece under `position` in `logic`, remembered in `synced`.
    static void syncIndex(const review::PlayedPieces& times, review::Ms position, fw::Observable<int>& synced,
                          transcript::TranscriptLogic* logic);
    // Lights the piece that starts at `position` (the first such), or else
    // the one under it.
    static void lightPieceStartingAt(const std::vector<tovmar::Segment>& pieces, const review::PlayedPieces& times,
                                     review::Ms position, fw::Observable<int>& synced,
                                     transcript::TranscriptLogic* logic);
    void info(const QString& text) const;

private:
    void connectPlayer();
    QCoro::Task<void> startUp();
    // One transcript file into `list`, counted in its files; none when the
    // file cannot be read (missing, unreadable, malformed; logged). Ends
    // when its first part is in; with `wholly` only when all of it is.
    QCoro::Task<void> loadTranscript(QString path, TranscriptList list, bool wholly);
    // The rest of a file whose first `first` pieces went in after `before`
    // pieces of the view's list.
    QCoro::Task<void> appendRest(std::shared_ptr<TranscriptFileRead> read, TranscriptList list, int before);
    void dropRead(const std::shared_ptr<TranscriptFileRead>& read);

    QString m_tag;
    QString m_fileType;
    std::unique_ptr<DetailTranscribeState> m_state;
    QPointer<TranscribeLogic> m_transcribeLogic;
    std::unique_ptr<AudioPlayer> m_player;
    std::vector<std::shared_ptr<TranscriptFileRead>> m_reads;
    int m_sessionExpireWorker = 0;
    bool m_loadStarted = false;
    bool m_loaded = false;
    bool m_reapplySpeed = false;
    bool m_disposed = false;
};
