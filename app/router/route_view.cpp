/*
 * Keeps one widget per route entry in step with the router's stack. Each change signal compares
 * the current entry's id with those in m_frames, drops the frames that left, builds one for a new
 * id and raises the top one. m_frames and m_stack are changed together, since the last frame is
 * the one shown.
 */
#include "app/router/route_view.h"

#include <QStackedLayout>

#include <algorithm>

#include "app/router/app_pages.h"

RouteView::RouteView(fw::Router& router, QWidget* parent) : QWidget(parent), m_router(router) {
    setObjectName("routeView");
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(&m_router, &fw::Router::routeChanged, this, [this] { onRouteChanged(); });
    // The router may already have an entry, whose signal came before this connection.
    if (m_router.current()) onRouteChanged();
}

QWidget* RouteView::currentFrame() const { return m_frames.empty() ? nullptr : m_frames.back().second.data(); }

void RouteView::dropFrom(size_t index) {
    while (m_frames.size() > index) {
        QPointer<QWidget> frame = m_frames.back().second;
        m_frames.pop_back();
        if (!frame) continue;
        m_stack->removeWidget(frame);
        frame->hide();
        frame->deleteLater();
    }
}

// A replace at depth 2 brings a new id, so min(2, 2 - 1) = 1 frame stays beneath the new one.
void RouteView::onRouteChanged() {
    const fw::Router::Entry* entry = m_router.current();
    if (!entry) {
        dropFrom(0);
        return;
    }
    const auto known =
        std::find_if(m_frames.begin(), m_frames.end(), [entry](const auto& frame) { return frame.first == entry->id; });
    if (known != m_frames.end()) {
        // Back: the entry beneath is shown again as it was.
        dropFrom(size_t(known - m_frames.begin()) + 1);
    } else {
        // Every entry below the new one is unchanged.
        dropFrom(std::min(m_frames.size(), m_router.depth() - 1));
        QWidget* frame = nullptr;
        if (const CustomGetPage* page = AppPages::find(entry->name)) frame = page->build();
        if (!frame) frame = new QWidget();
        m_stack->addWidget(frame);
        m_frames.emplace_back(entry->id, frame);
    }
    if (QWidget* frame = currentFrame()) m_stack->setCurrentWidget(frame);
}

#include "moc_route_view.cpp"
