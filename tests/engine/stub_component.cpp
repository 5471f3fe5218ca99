// A minimal component for the host-loading test: it reports its arguments,
// asks the host a question it cannot answer, draws its first frame, and quits
// once the window is shown.
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "engine/component_messenger.h"
#include "engine/entry_api.h"
#include "engine/method_channel.h"

namespace {
engine::ComponentMessenger* g_messenger = nullptr;
void release(void*) {
    delete g_messenger;
    g_messenger = nullptr;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int engine_component_main(const EngineApi* api) {
    std::printf("stub: started with %d argument(s)\n", api->argc);
    std::fflush(stdout);
    g_messenger = new engine::ComponentMessenger(api);
    api->set_shutdown_handler(api->host, &release, nullptr);
    auto root = static_cast<QWidget*>(api->root_widget(api->host));
    // The first frame goes first, so the window is shown before the reply comes.
    api->first_frame_drawn(api->host);
    engine::MethodChannel(g_messenger, "probe").invokeMethod("ping", {}, [root](const engine::MethodReply& r) {
        std::printf("stub: reply %s\n", r.isNotImplemented() ? "not-implemented" : "other");
        std::printf("stub: window %s\n", root->window()->isVisible() ? "visible" : "hidden");
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    });
    return 0;
}
