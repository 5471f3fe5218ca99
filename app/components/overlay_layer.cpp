#include "app/components/overlay_layer.h"

#include <QEvent>

#include <algorithm>

#include "app/framework/router.h"

namespace {

std::vector<QPointer<OverlayLayer>>& layers() {
    static std::vector<QPointer<OverlayLayer>> all;
    return all;
}

}  // namespace

OverlayLayer::OverlayLayer(QWidget* root) : QObject(root), m_root(root) {
    root->installEventFilter(this);
    watchRouter();
}

OverlayLayer* OverlayLayer::install(QWidget* root) {
    if (!root) return nullptr;
    auto& all = layers();
    std::erase_if(all, [](const QPointer<OverlayLayer>& layer) { return layer.isNull(); });
    for (const auto& layer : all)
        if (layer->m_root == root) return layer;
    auto layer = new OverlayLayer(root);
    all.emplace_back(layer);
    return layer;
}

OverlayLayer* OverlayLayer::rootLayer() {
    for (const auto& layer : layers())
        if (layer) return layer;
    return nullptr;
}

OverlayLayer* OverlayLayer::of(const QWidget* widget) {
    if (widget) {
        for (const auto& layer : layers()) {
            if (!layer || !layer->m_root) continue;
            if (layer->m_root == widget || layer->m_root->isAncestorOf(widget)) return layer;
        }
        const QWidget* window = widget->window();
        for (const auto& layer : layers())
            if (layer && layer->m_root && layer->m_root->window() == window) return layer;
    }
    return rootLayer();
}

void OverlayLayer::resetForTesting() {
    for (const auto& layer : layers())
        if (layer) layer->deleteLater();
    layers().clear();
}

void OverlayLayer::watchRouter() {
    // The router has no "replace all" signal of its own: a new entry at the
    // bottom of the stack is that replacement (a replace at the root is the
    // same change).
    auto& router = fw::Router::instance();
    if (router.depth() == 1 && router.current()) m_rootRouteId = router.current()->id;
    connect(&router, &fw::Router::routeChanged, this, [this] {
        auto& r = fw::Router::instance();
        if (r.depth() != 1 || !r.current()) return;
        if (r.current()->id == m_rootRouteId) return;
        m_rootRouteId = r.current()->id;
        closeAll();
    });
}

void OverlayLayer::insert(QWidget* entry, Kind kind, bool fillWindow) {
    if (!entry || !m_root) return;
    prune();
    entry->setParent(m_root);
    if (fillWindow) entry->setGeometry(m_root->rect());
    m_entries.push_back({entry, kind, fillWindow});
    entry->show();
    restack();
}

void OverlayLayer::closeAll() {
    prune();
    std::vector<QPointer<QWidget>> doomed;
    for (const auto& e : m_entries)
        if (e.kind != Kind::toast) doomed.push_back(e.widget);
    for (auto& w : doomed) {
        // Deleted later: the close may come from inside one of these entries.
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    std::erase_if(m_entries, [](const Entry& e) { return e.kind != Kind::toast; });
}

std::vector<QWidget*> OverlayLayer::entries() const {
    std::vector<QWidget*> result;
    for (const auto& e : m_entries)
        if (e.widget) result.push_back(e.widget);
    return result;
}

void OverlayLayer::prune() {
    std::erase_if(m_entries, [](const Entry& e) { return e.widget.isNull(); });
}

void OverlayLayer::restack() {
    for (const auto& e : m_entries)
        if (e.widget && e.kind != Kind::toast) e.widget->raise();
    for (const auto& e : m_entries)
        if (e.widget && e.kind == Kind::toast) e.widget->raise();
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root) {
        if (event->type() == QEvent::Resize) {
            prune();
            for (const auto& e : m_entries)
                if (e.fillWindow) e.widget->setGeometry(m_root->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A page added after an entry must not cover it.
            QMetaObject::invokeMethod(
                this, [this] { restack(); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}
