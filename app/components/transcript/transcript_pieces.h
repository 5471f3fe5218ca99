#pragma once
// The observable piece list of a transcript. A live result changes only
// its tail, so instead of handing out the whole list on every change it
// tells its listeners the first index that changed; everything before it
// is as it was. UI thread only; listeners run synchronously inside the
// change, in the order they subscribed. The pieces are held compactly
// (tovmar::SegmentList): a live session's list grows for hours.

#include <functional>
#include <map>
#include <vector>

#include "app/models/tovmar/segment_list.h"

namespace transcript {

class TranscriptPieces {
public:
    using Listener = std::function<void(int firstChanged)>;

    const tovmar::SegmentList& value() const { return m_pieces; }
    const tovmar::SegmentList& operator()() const { return m_pieces; }
    int size() const { return int(m_pieces.size()); }
    bool empty() const { return m_pieces.empty(); }

    void append(tovmar::Segment piece);
    void appendAll(std::vector<tovmar::Segment> pieces);
    // Drops the pieces from `from` on, then appends `piece`: one change.
    void replaceFrom(int from, tovmar::Segment piece);
    // Changes the last piece in place (nothing when the list is empty).
    void editLast(const std::function<void(tovmar::Segment&)>& edit);
    void clear();
    // Keeps the first `size` pieces (nothing when there are no more).
    void truncate(int size);

    int listen(Listener listener);
    void unlisten(int id) { m_listeners.erase(id); }

private:
    void notify(int firstChanged);

    tovmar::SegmentList m_pieces;
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
};

}  // namespace transcript
