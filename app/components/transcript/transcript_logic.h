#pragma once
// The view logic of the transcript lists: TranscribeLogic for recognised
// text, TranslationLogic for its translation. Each is a page controller
// owned by a live session or a review controller; the views find it in the
// registry. The piece list tells what changed at its tail, the logic keeps
// the paragraphs up to date from there (only the paragraphs from the one
// holding the piece before the change are built again) and tells its view
// which paragraphs changed.
//
// Deferred work (the wait before scrolling to the end, the jump after the
// next frame, the scroll to a piece) does nothing once the logic is
// disposed or its view is gone; dispose may run more than once (the owner
// and the registry both call it). The paragraphs follow the piece list
// also after dispose, so a view that still draws never reads past it. UI
// thread only; never blocks.

#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/components/transcript/multilingual_paragraph_builder.h"
#include "app/components/transcript/paragraph_data.h"
#include "app/components/transcript/transcript_pieces.h"
#include "app/components/transcript/transcript_scroll_position.h"
#include "app/framework/clock.h"
#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/kiv/ast_response.h"

namespace transcript {

struct TranscriptState {
    TranscriptPieces segmentList;
    fw::Observable<int> currentSegmentIndex{-1};  // -1: nothing highlighted
};

// The handle of a paragraph's block as its view last built it.
class ParagraphKey {
public:
    struct Block {
        double top = 0;
        double height = 0;
    };
    virtual ~ParagraphKey() = default;
    // The block's place in the list, or none while it is not built.
    virtual std::optional<Block> block() const = 0;
};

class TranscriptLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr double kRevealAlignment = 0.1;
    static constexpr int kRevealMs = 300;

    TranscriptState& state() { return m_state; }
    TranscriptScrollPosition& scrollController() { return *m_scroll; }
    const ParagraphData& paragraphs() const { return m_paragraphs.paragraphs(); }
    const std::map<int, std::shared_ptr<ParagraphKey>>& paragraphKeys() const { return m_keys; }

    // Highlights the piece and, when a view shows the list, brings its
    // paragraph into view (its top one tenth of the free space down, to
    // the nearest whole pixel); -1 only clears the highlight. Completes
    // when the scroll ends, however it ends.
    QCoro::Task<void> scrollToSegment(int index);
    int findParagraphIndexForSegment(int index) const;
    virtual void scrollToBottom() = 0;
    // Closes the current paragraph at the last piece: a line feed after its
    // text, and it counts as final.
    void splitParagraph();

    void registerParagraphKey(int paragraph, std::shared_ptr<ParagraphKey> key);
    void clearParagraphKeys() { m_keys.clear(); }

    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Whether more of a stored transcript's pieces are still being read
    // after those in the list: a view then lays out only what it shows,
    // as it does a long list, instead of every paragraph of the head.
    void setMorePiecesExpected(bool expected) { m_morePiecesExpected = expected; }
    bool morePiecesExpected() const { return m_morePiecesExpected; }
    void onClose() override { dispose(); }

signals:
    // The paragraphs from `firstParagraph` on may have changed; those
    // before it are as they were.
    void paragraphsChanged(int firstParagraph);

protected:
    explicit TranscriptLogic(IncrementalParagraphs::Build build);
    // Stored pieces, made final with the given colour, after those there.
    void appendStored(std::vector<tovmar::Segment> pieces, const std::optional<QString>& color);
    static tovmar::Attribute resultAttribute(const AstResultResponse& result);

private:
    TranscriptState m_state;
    QPointer<TranscriptScrollPosition> m_scroll;
    IncrementalParagraphs m_paragraphs;
    std::map<int, std::shared_ptr<ParagraphKey>> m_keys;
    bool m_disposed = false;
    bool m_morePiecesExpected = false;
};

class TranscribeLogic : public TranscriptLogic {
    Q_OBJECT
public:
    static constexpr int kBottomDelayMs = 16;
    static constexpr int kBottomScrollMs = 100;

    TranscribeLogic();

    // Set by the review controller; unset in live sessions.
    std::function<void(std::chrono::milliseconds)> onSeekAudioPosition;

    void handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language);
    static tovmar::Segment convertKivStruct2TovStruct(const AstResultResponse& result);
    void replaceIntermediateOnly(tovmar::Segment piece);
    void replaceIntermediateWithFinalResult(tovmar::Segment piece);
    // Stored pieces of a review: final, their colour cleared.
    void handleSegmentsStructEvent(std::vector<tovmar::Segment> pieces);
    void scrollToBottom() override;
    void seekAudioPosition(std::chrono::milliseconds position);

private:
    std::unique_ptr<fw::ClockTimer> m_bottomTimer;
};

class TranslationLogic : public TranscriptLogic {
    Q_OBJECT
public:
    TranslationLogic();

    const MultilingualParagraphBuilder& paragraphBuilder() const { return m_builder; }

    // Empties the list when the registry starts the logic.
    void onInit() override;
    void handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language);
    static tovmar::Segment convertKivStruct2TovStruct(const AstResultResponse& result);
    // Stored pieces of a review: final, drawn in the final colour.
    void handleTranslationStructEvent(std::vector<tovmar::Segment> pieces);
    void scrollToBottom() override;

private:
    MultilingualParagraphBuilder m_builder;
};

}  // namespace transcript

using transcript::TranscribeLogic;
using transcript::TranslationLogic;
using TranscribeState = transcript::TranscriptState;
using TranslationState = transcript::TranscriptState;
