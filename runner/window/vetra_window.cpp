#include "runner/window/vetra_window.h"

#include <QVBoxLayout>

VetraWindow::VetraWindow(engine::EngineProject project, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_project(std::move(project)) {
    setObjectName("VetraWindow");
    resize(kInitialWidth, kInitialHeight);
    setMinimumSize(kInitialWidth, kInitialHeight);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_root = new QWidget(this);
    m_root->setObjectName("engineRoot");
    auto rootLayout = new QVBoxLayout(m_root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    layout->addWidget(m_root);
}

VetraWindow::~VetraWindow() { shutdown(); }

engine::Result<bool> VetraWindow::create() {
    m_engine = std::make_unique<engine::EngineHost>(m_project, m_root);
    m_engine->setNextFrameCallback([this] { show(); });
    return m_engine->loadAndRun();
}

void VetraWindow::shutdown() {
    if (m_engine) m_engine->shutdown();
}
