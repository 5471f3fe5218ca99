#pragma once
// The main window of the host: frameless, 1100 x 668 at start and at least
// that, holding the component's root widget. It stays hidden until the
// component has drawn its first frame. GUI thread only.

#include <QWidget>

#include <memory>

#include "engine/engine_host.h"

class VetraWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 1100;
    static constexpr int kInitialHeight = 668;

    explicit VetraWindow(engine::EngineProject project, QWidget* parent = nullptr);
    ~VetraWindow() override;

    // Starts the component. Fails with a readable reason; the window is then
    // never shown.
    engine::Result<bool> create();
    engine::EngineHost* engineHost() const { return m_engine.get(); }
    QWidget* contentRoot() const { return m_root; }

    // Releases the component before the window goes. Idempotent.
    void shutdown();

private:
    engine::EngineProject m_project;
    QWidget* m_root = nullptr;
    std::unique_ptr<engine::EngineHost> m_engine;
};
