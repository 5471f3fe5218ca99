#pragma once
// The root's view of the router: one framed page per entry of the route
// stack, the current one shown. A new entry builds its frame (while the
// registry's scope is that entry's, so the page's controllers belong to
// it); entries that leave the stack take their frames with them; going back
// shows the frame beneath as it was. Frames are deleted later on the event
// loop, since a tap inside a page is what navigates. UI thread only; never
// blocks.

#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

#include "app/framework/router.h"

class QStackedLayout;

class RouteView : public QWidget {
    Q_OBJECT
public:
    explicit RouteView(fw::Router& router, QWidget* parent = nullptr);

    // The frame of the current entry, or null.
    QWidget* currentFrame() const;
    size_t frameCount() const { return m_frames.size(); }

private:
    void onRouteChanged();
    void dropFrom(size_t index);

    fw::Router& m_router;
    QStackedLayout* m_stack;
    std::vector<std::pair<int, QPointer<QWidget>>> m_frames;  // entry id, frame; bottom first
};
