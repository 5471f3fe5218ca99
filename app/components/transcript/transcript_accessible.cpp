/*
 * Presents a transcript list view to assistive technology as a list with one child per piece. Qt
 * calls the installed factory to wrap a view, and the wrapper creates child items on request and
 * caches their registered ids by piece index. Items hold no text or geometry: each query reads the
 * view's current pieces and drawn parts. When pieces change, the cached items from that index on
 * are deleted before listeners are told to read again.
 */
#include "app/components/transcript/transcript_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <map>

#include "app/components/transcript/transcript_view.h"
#include "app/utils/date_util.h"

namespace transcript {

namespace {

// The pieces a view shows, or none without its logic.
const tovmar::SegmentList* piecesOf(const TranscriptListView* view) {
    if (!view || !view->logic()) return nullptr;
    return &view->logic()->state().segmentList();
}

// Where the view draws the piece now (widget coordinates), empty when not in view.
QRect shownRectOf(const TranscriptListView* view, int piece) {
    // Starts as a null rectangle, which united() ignores. Parts of 100x20 at (0,0) and 60x20 at
    // (0,20) give one box of 100x40.
    QRect united;
    for (const QVariant& item : view->inspectionItems()) {
        const QVariantMap entry = item.toMap();
        if (entry.value("piece").toInt() != piece) continue;
        const QRect part(entry.value("x").toInt(), entry.value("y").toInt(), entry.value("w").toInt(),
                         entry.value("h").toInt());
        united = united.united(part);
    }
    return united;
}

// One piece as a list item, holding only the view and an index. It can outlive the view or the
// piece, so the methods that read the piece check isValid() first.
class TranscriptItem : public QAccessibleInterface {
public:
    TranscriptItem(TranscriptListView* view, int piece) : m_view(view), m_piece(piece) {}

    bool isValid() const override {
        const auto* pieces = piecesOf(m_view);
        return pieces && m_piece < int(pieces->size());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return transcriptItemName((*piecesOf(m_view))[size_t(m_piece)]);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect shown = shownRectOf(m_view, m_piece);
        // Accessibility rectangles are in screen coordinates, while the drawn parts are in widget
        // coordinates.
        return shown.isEmpty() ? QRect() : QRect(m_view->mapToGlobal(shown.topLeft()), shown.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        // isValid() must come first: it also guards the view pointer used by the tests after it.
        if (!isValid() || !m_view->isVisible() || shownRectOf(m_view, m_piece).isEmpty()) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

private:
    QPointer<TranscriptListView> m_view;
    int m_piece;
};

// The list: its items made on demand and kept by piece index until the
// pieces change from there on.
class TranscriptList : public QAccessibleWidget {
public:
    explicit TranscriptList(TranscriptListView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~TranscriptList() override { dropFrom(0); }

    int childCount() const override {
        const auto* pieces = piecesOf(view());
        return pieces ? int(pieces->size()) : 0;
    }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto found = m_items.find(index);
        if (found != m_items.end()) return QAccessible::accessibleInterface(found->second);
        auto* item = new TranscriptItem(view(), index);
        // Registration hands the item to Qt's cache. As object() is null, no QObject's destruction
        // removes it, so dropFrom() has to.
        m_items.emplace(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        // Searches only items already made; an interface from elsewhere gives -1.
        for (const auto& [index, id] : m_items)
            if (QAccessible::accessibleInterface(id) == child) return index;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        if (TranscriptListView* v = view()) {
            const QPoint local = v->mapFromGlobal(QPoint(x, y));
            for (const QVariant& item : v->inspectionItems()) {
                const QVariantMap entry = item.toMap();
                const QRect part(entry.value("x").toInt(), entry.value("y").toInt(), entry.value("w").toInt(),
                                 entry.value("h").toInt());
                // Going through child() checks the index again and reuses or creates the item.
                if (part.contains(local)) return child(entry.value("piece").toInt());
            }
        }
        return nullptr;
    }

    // The map is ordered by index, so with items 2, 5 and 9 a call with 5 deletes 5 and 9 and
    // keeps 2. Pointers to deleted items are dangling afterwards.
    void dropFrom(int firstPiece) {
        for (auto it = m_items.lower_bound(firstPiece); it != m_items.end();) {
            QAccessible::deleteAccessibleInterface(it->second);
            it = m_items.erase(it);
        }
    }

private:
    TranscriptListView* view() const { return static_cast<TranscriptListView*>(widget()); }

    // Mutable because Qt declares child() const, yet it fills this cache.
    mutable std::map<int, QAccessible::Id> m_items;
};

QAccessibleInterface* transcriptFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<TranscriptListView*>(object)) return new TranscriptList(view);
    // Null lets Qt try its other factories for the object.
    return nullptr;
}

}  // namespace

void installTranscriptAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(transcriptFactory);
}

// A piece without a start time is named by its text alone, and one with blank text by its time
// alone. A negative start counts as 0.
QString transcriptItemName(const tovmar::Segment& piece) {
    const QString text = pieceText(piece).trimmed();
    if (!piece.attributes.shorthandStart) return text;
    const QString time = DurationUtil::formatDuration(
        std::chrono::milliseconds(std::max<std::int64_t>(0, *piece.attributes.shorthandStart)));
    return text.isEmpty() ? time : time + QLatin1Char(' ') + text;
}

void transcriptItemsChanged(TranscriptListView* view, int firstPiece) {
    // The activity check comes before the query below, which would otherwise create an interface
    // for a view nobody is reading.
    if (!view || !QAccessible::isActive()) return;
    // Only a list a reader has asked for holds items.
    auto* list = dynamic_cast<TranscriptList*>(QAccessible::queryAccessibleInterface(view));
    if (!list) return;
    // Items go before the event is sent, so a reader that answers it at once gets new ones.
    list->dropFrom(firstPiece);
    QAccessibleEvent changed(view, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace transcript
