/*
 * Applies each edit to the piece list first and then calls the listeners with the first index that
 * changed, so that a listener reads the list in its new state.
 */
#include "app/components/transcript/transcript_pieces.h"

#include <algorithm>
#include <utility>

namespace transcript {

void TranscriptPieces::append(tovmar::Segment piece) {
    m_pieces.push_back(std::move(piece));
    notify(size() - 1);
}

void TranscriptPieces::appendAll(std::vector<tovmar::Segment> pieces) {
    if (pieces.empty()) return;
    const int first = size();
    for (tovmar::Segment& piece : pieces) m_pieces.push_back(std::move(piece));
    notify(first);
}

void TranscriptPieces::replaceFrom(int from, tovmar::Segment piece) {
    // Past the end this becomes an append: with 3 pieces, 9 is clamped to 3.
    from = std::clamp(from, 0, size());
    m_pieces.eraseFrom(size_t(from));
    m_pieces.push_back(std::move(piece));
    notify(from);
}

void TranscriptPieces::editLast(const std::function<void(tovmar::Segment&)>& edit) {
    if (m_pieces.empty()) return;
    m_pieces.editBack(edit);
    notify(size() - 1);
}

void TranscriptPieces::clear() {
    m_pieces.clear();
    notify(0);
}

void TranscriptPieces::truncate(int size) {
    if (size < 0 || size >= this->size()) return;
    m_pieces.eraseFrom(size_t(size));
    notify(size);
}

int TranscriptPieces::listen(Listener listener) {
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void TranscriptPieces::notify(int firstChanged) {
    // A listener may unsubscribe itself or others while being called.
    for (int id = 0;;) {
        // Looked up by id each round, as a held iterator could be erased by the listener.
        auto it = m_listeners.upper_bound(id);
        if (it == m_listeners.end()) break;
        id = it->first;
        // A copy, since a listener that unsubscribes itself would otherwise be destroyed while
        // running.
        auto listener = it->second;
        listener(firstChanged);
    }
}

}  // namespace transcript
