#pragma once
// What a screen reader reads of a transcript list: the view is a list
// whose items are its pieces, in order, each named by its start time and
// its text ("00:12 text"). Items that are not in view are there but not
// showing; an item's place is the widest line part of it that the view
// draws. The items are made when a reader asks for them and dropped when
// the pieces change or the view goes. UI thread only; costs nothing while
// no accessibility bridge is active.

#include <QString>

#include "app/models/tovmar/segment.h"

namespace transcript {

class TranscriptListView;

// Installs the interface for every transcript list (once per process).
void installTranscriptAccessibility();
// The name an item of the piece has: its start time and its text.
QString transcriptItemName(const tovmar::Segment& piece);
// Tells a listening reader that the list's items changed from `firstPiece` on.
void transcriptItemsChanged(TranscriptListView* view, int firstPiece);

}  // namespace transcript
