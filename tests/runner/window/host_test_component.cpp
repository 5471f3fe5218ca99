// A component for whole-process runs of the host. Arguments: the log folder,
// then "stay" (keep running) or "exit" (ask the host to end). It starts the
// host log and tray through "init", draws its first frame, reports the resource
// usage on standard output, and in "exit" mode then sends "eventByExit".
#include <QWidget>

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
    g_messenger = new engine::ComponentMessenger(api);
    api->set_shutdown_handler(api->host, &release, nullptr);

    engine::MethodChannel app(g_messenger, "native_application_factory");
    engine::EncodableMap args{{"logPath", logPath},   {"logEnable", true},      {"applicationName", "smart recorder"},
                              {"menuAbout", "about"}, {"menuUpdate", "update"}, {"menuSettings", "settings"},
                              {"menuOpen", "open"},   {"menuExit", "exit"},     {"menuAboutCopyrightTip", "(c)"}};
    app.invokeMethod("init", args, [api, app, exitAtOnce](const engine::MethodReply& r) {
        say(std::string("init ") + (r.isSuccess() ? "true" : "failed: " + r.errorMessage));
        api->first_frame_drawn(api->host);
        app.invokeMethod("getResourceUsage", {}, [app, exitAtOnce](const engine::MethodReply& usage) {
            const auto* text = usage.value.getIf<std::string>();
            say("usage " + (text ? *text : std::string("none")));
            if (exitAtOnce) app.invokeMethod("eventByExit", {}, [](const engine::MethodReply&) {});
        });
    });
    return 0;
}
