// The component's entry: the host calls it once on the GUI thread with the
// engine table, and the component fills the root widget it is given.

#include <QLabel>
#include <QLayout>
#include <QWidget>

#include <memory>

#include "engine/component_messenger.h"
#include "engine/entry_api.h"
#include "engine/host_export.h"

namespace {

struct Component {
    std::unique_ptr<engine::ComponentMessenger> messenger;
};

Component* g_component = nullptr;

void releaseComponent(void*) {
    delete g_component;
    g_component = nullptr;
}

}  // namespace

extern "C" HOST_EXPORT int engine_component_main(const EngineApi* api) {
    if (!api || api->version != ENGINE_API_VERSION || api->struct_size < sizeof(EngineApi)) return 2;
    auto root = static_cast<QWidget*>(api->root_widget(api->host));
    if (!root) return 3;

    g_component = new Component{std::make_unique<engine::ComponentMessenger>(api)};
    api->set_shutdown_handler(api->host, &releaseComponent, nullptr);

    auto content = new QWidget(root);
    content->setObjectName("appRoot");
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xFA));
    content->setPalette(palette);
    auto title = new QLabel(QStringLiteral("Ostra"), content);
    title->setAlignment(Qt::AlignCenter);
    auto layout = new QVBoxLayout(content);
    layout->addWidget(title);
    if (root->layout()) root->layout()->addWidget(content);

    api->first_frame_drawn(api->host);
    return 0;
}
