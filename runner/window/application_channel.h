#pragma once
// The host's end of "native_application_factory": "init" (host log, tray and
// the interface's language, which names the title glyphs),
// "eventByExit", "getResourceUsage"; and the host-to-application
// "menuOnExit", "windowOnClose" and "eventByShutdown". GUI thread only. Every failure is answered on the channel
// (INVALID_ARGS or ERROR) and logged; nothing is thrown across it.

#include <QString>

#include <functional>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "runner/window/resource_usage.h"

struct TrayTexts {
    QString tip;
    QString open;
    QString exit;
};

class ApplicationChannel {
public:
    static constexpr const char* kName = "native_application_factory";

    struct Actions {
        std::function<void(const TrayTexts&)> initTray;
        // The interface's language as "init" names it ("zh", "en"); not
        // called for an "init" without one (the system's language stays).
        std::function<void(const QString&)> setInterfaceLanguage;
        // Ends the window. Called right after "eventByExit" is answered; it should
        // defer the teardown so that the answer can still leave.
        std::function<void()> exit;
    };

    ApplicationChannel(engine::BinaryMessenger& messenger, Actions actions);
    ~ApplicationChannel();

    // Tells the application that the tray's exit item was chosen; no answer
    // is awaited.
    void sendMenuOnExit() const;
    // Tells the application that the window was closed where no tray keeps
    // the program; it may ask the user before it ends us.
    void sendWindowOnClose() const;
    // Tells the application that the system is ending the program.
    // `unheard` runs when no handler took it (the application has not
    // finished starting, or is gone).
    void sendEventByShutdown(std::function<void()> unheard) const;

private:
    void handle(const engine::MethodCall& call, const engine::MethodResult& result);
    void handleInit(const engine::EncodableValue& arguments, const engine::MethodResult& result);

    engine::MethodChannel m_channel;
    Actions m_actions;
    ResourceSampler m_sampler;
};
