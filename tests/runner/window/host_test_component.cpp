// A component for whole-process runs of the host. Arguments: the log folder,
// then "stay" (keep running), "exit" (ask the host to end) or "hold" (as
// "stay", but the first frame waits for a line on standard input). It starts
// the host log and tray through "init", draws its first frame, reports the
// resource usage on standard output, and in "exit" mode then sends
// "eventByExit".
#include <QSocketNotifier>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/component_messenger.h"
#include "engine/entry_api.h"
#include "engine/method_channel.h"

namespace {

engine::ComponentMessenger* g_messenger = nullptr;

void release(void*) {
    delete g_messenger;
    g_messenger = nullptr;
}

void say(const std::string& text) {
    std::printf("component: %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int engine_component_main(const EngineApi* api) {
    if (api->argc < 2) return 4;
    const std::string logPath = api->argv[0];
    const bool exitAtOnce = std::string(api->argv[1]) == "exit";
    const bool hold = std::string(api->argv[1]) == "hold";
    g_messenger = new engine::ComponentMessenger(api);
    api->set_shutdown_handler(api->host, &release, nullptr);

    engine::MethodChannel app(g_messenger, "native_application_factory");
    engine::EncodableMap args{{"logPath", logPath},   {"logEnable", true},      {"applicationName", "smart recorder"},
                              {"menuAbout", "about"}, {"menuUpdate", "update"}, {"menuSettings", "settings"},
                              {"menuOpen", "open"},   {"menuExit", "exit"},     {"menuAboutCopyrightTip", "(c)"}};
    auto drawFirstFrame = [api, app, exitAtOnce] {
        api->first_frame_drawn(api->host);
        app.invokeMethod("getResourceUsage", {}, [app, exitAtOnce](const engine::MethodReply& usage) {
            const auto* text = usage.value.getIf<std::string>();
            say("usage " + (text ? *text : std::string("none")));
            if (exitAtOnce) app.invokeMethod("eventByExit", {}, [](const engine::MethodReply&) {});
        });
    };
    app.invokeMethod("init", args, [api, hold, drawFirstFrame](const engine::MethodReply& r) {
        say(std::string("init ") + (r.isSuccess() ? "true" : "failed: " + r.errorMessage));
        if (!hold) {
            drawFirstFrame();
            return;
        }
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read,
                                          static_cast<QWidget*>(api->root_widget(api->host)));
        QObject::connect(input, &QSocketNotifier::activated, input, [input, drawFirstFrame] {
            char line[64];
            [[maybe_unused]] auto n = ::read(STDIN_FILENO, line, sizeof line);
            input->setEnabled(false);
            drawFirstFrame();
        });
    });
    return 0;
}
