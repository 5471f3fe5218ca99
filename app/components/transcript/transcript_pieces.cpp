#include "app/components/transcript/transcript_pieces.h"

#include <algorithm>

namespace transcript {

void TranscriptPieces::append(tovmar::Segment piece) {
    m_pieces.push_back(std::move(piece));
    notify(size() - 1);
}

void TranscriptPieces::appendAll(std::vector<tovmar::Segment> pieces) {
    if (pieces.empty()) return;
    const int first = size();
    m_pieces.insert(m_pieces.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    notify(first);
}

void TranscriptPieces::replaceFrom(int from, tovmar::Segment piece) {
    from = std::clamp(from, 0, size());
    m_pieces.erase(m_pieces.begin() + from, m_pieces.end());
    m_pieces.push_back(std::move(piece));
    notify(from);
}

void TranscriptPieces::editLast(const std::function<void(tovmar::Segment&)>& edit) {
    if (m_pieces.empty()) return;
    edit(m_pieces.back());
    notify(size() - 1);
}

void TranscriptPieces::clear() {
    m_pieces.clear();
    notify(0);
}

void TranscriptPieces::truncate(int size) {
    if (size < 0 || size >= this->size()) return;
    m_pieces.erase(m_pieces.begin() + size, m_pieces.end());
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
        auto it = m_listeners.upper_bound(id);
        if (it == m_listeners.end()) break;
        id = it->first;
        auto listener = it->second;
        listener(firstChanged);
    }
}

}  // namespace transcript
