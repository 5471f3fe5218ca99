// The component's entry: the host calls it once on the GUI thread with the
// engine table, and the component starts up into the root widget it is given.

#include <QWidget>

#include <memory>

#include "app/main/app_main.h"
#include "app/models/usb/native_usb_util.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "app/services/usb/device_link_shutdown.h"
#include "engine/component_messenger.h"
#include "engine/entry_api.h"
#include "engine/host_export.h"

namespace {

struct Component {
    std::unique_ptr<engine::ComponentMessenger> messenger;
};

Component* g_component = nullptr;

// The host calls this on the GUI thread before the process ends, after a
// normal exit as well as after SIGINT or SIGTERM.
void releaseComponent(void*) {
    // Device workers first: they call the host's exports, which go next.
    shutdownDeviceLink();
    AppMain::shutdown();
    NativeAudioUtil::removeCallbacks();
    HostChannel::bind(nullptr);
    NativeUsbUtil::bindChannel(nullptr);
    delete g_component;
    g_component = nullptr;
}

}  // namespace

extern "C" HOST_EXPORT int engine_component_main(const EngineApi* api) {
    if (!api || api->version != ENGINE_API_VERSION || api->struct_size < sizeof(EngineApi)) return 2;
    auto root = static_cast<QWidget*>(api->root_widget(api->host));
    if (!root) return 3;

    g_component = new Component{std::make_unique<engine::ComponentMessenger>(api)};
    HostChannel::bind(g_component->messenger.get());
    NativeUsbUtil::bindChannel(g_component->messenger.get());
    api->set_shutdown_handler(api->host, &releaseComponent, nullptr);
    auto firstFrameDrawn = api->first_frame_drawn;
    void* host = api->host;
    AppMain::start(root, [firstFrameDrawn, host] { firstFrameDrawn(host); });
    return 0;
}
