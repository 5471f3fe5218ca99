/*
 * Turns each recognition or translation result into one piece at the tail of the list, in place of
 * what is unfinished there. The list's listener brings the paragraphs up to date and emits
 * paragraphsChanged before the list call returns; last, the handler asks for a scroll to the end.
 * Stored pieces come in as one batch and cause no scroll.
 */
#include "app/components/transcript/transcript_logic.h"

#include <cmath>

#include "app/components/transcript/transcript_colors.h"
#include "app/framework/callback_awaiter.h"

namespace transcript {

TranscriptLogic::TranscriptLogic(IncrementalParagraphs::Build build)
    : m_scroll(new TranscriptScrollPosition(this)), m_paragraphs(std::move(build)) {
    // Paragraphs are updated before the signal, so a slot reading paragraphs() finds them matching
    // the list. The listener is never removed, as the list is a member and ends with this object.
    m_state.segmentList.listen([this](int firstChanged) {
        const size_t first = m_paragraphs.update(m_state.segmentList(), firstChanged);
        emit paragraphsChanged(int(first));
    });
}

int TranscriptLogic::findParagraphIndexForSegment(int index) const {
    return transcript::findParagraphIndexForSegment(m_paragraphs.paragraphs(), index);
}

void TranscriptLogic::registerParagraphKey(int paragraph, std::shared_ptr<ParagraphKey> key) {
    // A view may go on laying out paragraphs after dispose; its keys would fill the cleared map
    // again.
    if (m_disposed) return;
    m_keys[paragraph] = std::move(key);
}

QCoro::Task<void> TranscriptLogic::scrollToSegment(int index) {
    // Set before the early returns, so the highlight moves even with no view attached.
    m_state.currentSegmentIndex.set(index);
    if (index == -1 || m_disposed || !m_scroll || !m_scroll->isAttached()) co_return;
    const int paragraph = findParagraphIndexForSegment(index);
    if (paragraph < 0) co_return;

    TranscriptScrollPosition& scroll = *m_scroll;
    std::optional<ParagraphKey::Block> block;
    if (auto it = m_keys.find(paragraph); it != m_keys.end() && it->second) block = it->second->block();
    double target = 0;
    // For a viewport of 500 and a block 100 high at 1000 this is 1000 - 0.1 * 400 = 960. A block
    // 700 high makes the free space negative: the target is 1020, 20 below its top.
    if (block) {
        // The block's top one tenth of the free space below the top.
        target = block->top - kRevealAlignment * (scroll.viewportExtent() - block->height);
    } else {
        // No built block to go by: as far down as the piece is in the list.
        target = double(index) / double(m_state.segmentList.size()) * scroll.maxExtent();
    }
    // On a whole pixel: every reveal then ends where the drawn pixels can
    // be shifted to, and its frames move them (a view draws an end at
    // another fraction of a pixel by painting all of itself once, and a
    // review playing reveals a piece every second or so).
    target = std::round(target);
    QPointer<TranscriptScrollPosition> guarded = m_scroll;
    std::function<void(std::function<void(bool)>)> start = [guarded, target](std::function<void(bool)> resolve) {
        if (!guarded) {
            // Resolved all the same, or the coroutine would wait forever.
            resolve(true);
            return;
        }
        guarded->animateTo(target, kRevealMs, ScrollCurve::easeInOut, [resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

void TranscriptLogic::splitParagraph() {
    m_state.segmentList.editLast([](tovmar::Segment& piece) {
        piece.insert = pieceText(piece) + u'\n';
        // Final, so that the next result is added after this piece instead of replacing it.
        piece.attributes.isFinal = true;
        piece.attributes.color = kFinalColor;
    });
}

void TranscriptLogic::dispose() {
    if (m_disposed) return;
    // Set first: release ends a running animation, whose callback may lead back here.
    m_disposed = true;
    if (m_scroll) m_scroll->release();
    clearParagraphKeys();
}

void TranscriptLogic::appendStored(std::vector<tovmar::Segment> pieces, const std::optional<QString>& color) {
    for (tovmar::Segment& piece : pieces) {
        piece.attributes.isFinal = true;
        piece.attributes.color = color;
    }
    // One change for the whole load: the paragraphs are built once.
    m_state.segmentList.appendAll(std::move(pieces));
}

tovmar::Attribute TranscriptLogic::resultAttribute(const AstResultResponse& result) {
    tovmar::Attribute a;
    a.isFinal = result.isFinal();
    a.shorthandStart = result.bg;
    a.shorthandEnd = result.ed;
    a.color = a.isFinal ? kFinalColor : kIntermediateColor;
    return a;
}

// Transcription.

TranscribeLogic::TranscribeLogic() : TranscriptLogic(&groupByLineFeeds) {}

tovmar::Segment TranscribeLogic::convertKivStruct2TovStruct(const AstResultResponse& result) {
    QString text;
    // Without ws the text is empty, yet the piece still replaces an unfinished one.
    if (result.ws) {
        for (const AstStructWsResponse& position : *result.ws) {
            for (const AstStructCwResponse& word : position.cw) {
                text += word.w;
                if (word.wp == u"g") text += u'\n';
            }
        }
    }
    return {text, resultAttribute(result)};
}

void TranscribeLogic::handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment piece = convertKivStruct2TovStruct(result);
    piece.attributes.shorthandLanguage = language;
    if (piece.attributes.isFinal) {
        replaceIntermediateWithFinalResult(std::move(piece));
    } else {
        replaceIntermediateOnly(std::move(piece));
    }
    // After the list change, since an unseen view jumps at once and needs extents that count the
    // new piece.
    scrollToBottom();
}

void TranscribeLogic::replaceIntermediateOnly(tovmar::Segment piece) {
    auto& list = state().segmentList;
    const bool openLast = !list.empty() && !list().back().attributes.isFinal;
    // With 5 pieces and the last unfinished, the cut is at 4; otherwise at 5, a plain append.
    list.replaceFrom(openLast ? list.size() - 1 : list.size(), std::move(piece));
}

void TranscribeLogic::replaceIntermediateWithFinalResult(tovmar::Segment piece) {
    auto& list = state().segmentList;
    // Steps back over every unfinished piece at the tail: final, final, open, open gives 2, and
    // both open ones go.
    int keep = list.size();
    while (keep > 0 && !list().packed(size_t(keep) - 1).isFinal()) --keep;
    // No final piece at all: the list is emptied first.
    list.replaceFrom(keep, std::move(piece));
}

void TranscribeLogic::handleSegmentsStructEvent(std::vector<tovmar::Segment> pieces) {
    appendStored(std::move(pieces), std::nullopt);
}

void TranscribeLogic::scrollToBottom() {
    if (isDisposed()) return;
    TranscriptScrollPosition& position = scrollController();
    if (position.isAttached() && !position.isViewSeen()) {
        // Nobody sees the list: no frame to wait for, no animation to run.
        if (m_bottomTimer) m_bottomTimer->stop();
        position.jumpTo(position.maxExtent());
        return;
    }
    if (!m_bottomTimer) m_bottomTimer = fw::Clock::instance().createTimer();
    m_bottomTimer->start(kBottomDelayMs, false, [this] {
        // The end is read when the timer fires, so layout done during the delay counts; the view
        // may also have gone by then.
        TranscriptScrollPosition& scroll = scrollController();
        if (isDisposed() || !scroll.isAttached()) return;
        scroll.animateTo(scroll.maxExtent(), kBottomScrollMs, ScrollCurve::easeOut);
    });
}

void TranscribeLogic::seekAudioPosition(std::chrono::milliseconds position) {
    if (onSeekAudioPosition) onSeekAudioPosition(position);
}

// Translation.

TranslationLogic::TranslationLogic()
    : TranscriptLogic([this](const Pieces& pieces, int from) { return m_builder.buildParagraphData(pieces, from); }) {}

void TranslationLogic::onInit() { state().segmentList.clear(); }

tovmar::Segment TranslationLogic::convertKivStruct2TovStruct(const AstResultResponse& result) {
    tovmar::Segment piece{QString(), resultAttribute(result)};
    if (!result.dst) return piece;
    QString text;
    // A final Hello that ends a paragraph becomes a space, Hello and a line feed; an unfinished
    // one gets no leading space.
    if (result.isFinal()) text += u' ';
    text += *result.dst;
    if (result.isParagraphEnd == u"1") text += u'\n';
    piece.insert = text;
    return piece;
}

void TranslationLogic::handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment piece = convertKivStruct2TovStruct(result);
    piece.attributes.shorthandLanguage = language;
    auto& list = state().segmentList;
    // A final result too replaces at most the last piece; it does not look further back as
    // TranscribeLogic does.
    const bool openLast = !list.empty() && !list().back().attributes.isFinal;
    list.replaceFrom(openLast ? list.size() - 1 : list.size(), std::move(piece));
    scrollToBottom();
}

void TranslationLogic::handleTranslationStructEvent(std::vector<tovmar::Segment> pieces) {
    appendStored(std::move(pieces), kFinalColor);
}

void TranslationLogic::scrollToBottom() {
    if (isDisposed()) return;
    QPointer<TranslationLogic> self(this);
    // The wait lets the view paint the change first. With no view attached the work is dropped,
    // not kept for a later one.
    scrollController().afterNextFrame([self] {
        if (!self || self->isDisposed()) return;
        TranscriptScrollPosition& scroll = self->scrollController();
        if (scroll.isAttached()) scroll.jumpTo(scroll.maxExtent());
    });
}

}  // namespace transcript

#include "moc_transcript_logic.cpp"
