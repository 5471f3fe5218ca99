#pragma once
// The main window of the host: it runs the application component through the
// engine, opens the four channels and owns what stands behind them, and
// shows itself at the component's first frame. GUI thread only, except
// postToWindowThread, which any thread may call.
//
// Creation order: engine (failure => create() fails with the reason), the
// window handle for the serial exports, then the channels
// "native_application_factory", "native_audio_factory", "native_usb_factory",
// "background_activity_factory". Shutdown (destroyWindow, once) runs on the
// GUI thread: the USB port manager, then the recorder, then the engine, then
// the tray; every step is logged under "VetraWindow" and skipped when absent.
// The tray icon that "init" asks for appears once the first frame is shown:
// building it asks the session bus and the X server about the desktop's tray,
// which a window still hidden need not wait for.

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/engine_host.h"
#include "engine/task_queue.h"
#include "runner/window/host_window.h"

class ApplicationChannel;
class BackgroundActivityChannel;
class KeepAwake;

// A host part from another folder (the audio channel with its recorder, the
// USB channel with its port manager), kept alive by the window until its
// destructor. hasWork and stopWork are what the shutdown needs of it.
struct HostPart {
    std::shared_ptr<void> owner;
    std::function<bool()> hasWork;   // a recorder controller / port manager exists
    std::function<void()> stopWork;  // stop it and release it
    // Work the part leaves until the window has shown its first frame.
    std::function<void()> afterFirstFrame;
    // The shown window became exposed (true) or stopped being exposed:
    // unmapped or minimised (false).
    std::function<void(bool seen)> windowSeen;
};
using HostPartFactory = std::function<HostPart(engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue)>;

// Wiring one in (host_entry.cpp), for example the audio channel:
//   parts.audio = [](engine::BinaryMessenger& m, engine::TaskQueue& q) {
//       auto channel = std::make_shared<AudioChannel>(m, q);
//       return HostPart{channel, [channel] { return channel->hasRecorder(); },
//                       [channel] { channel->stopAndReleaseRecorder(); }};
//   };
struct HostParts {
    // Gives the serial exports the window, before any channel exists.
    std::function<void(QWidget* window)> setWindowHandle;
    HostPartFactory audio;  // "native_audio_factory"
    HostPartFactory usb;    // "native_usb_factory"
    // Default: the desktop's D-Bus inhibitors.
    std::function<std::unique_ptr<KeepAwake>()> keepAwake;
};

class VetraWindow : public HostWindow {
    Q_OBJECT
public:
    VetraWindow(engine::EngineProject project, HostParts parts = {}, std::string runtimeFolder = {},
                QWidget* parent = nullptr);
    ~VetraWindow() override;

    // For tests and embedded builds: run this entry instead of loading the
    // component library. Set before create().
    void setComponentEntry(EngineEntryFn entry) { m_entry = entry; }

    engine::EngineHost* engineHost() const { return m_engine.get(); }
    engine::TaskQueue& windowQueue() { return *m_windowQueue; }
    ApplicationChannel* applicationChannel() const { return m_applicationChannel.get(); }
    BackgroundActivityChannel* backgroundChannel() const { return m_backgroundChannel.get(); }

    // Any thread, until the shutdown has stopped the parts whose threads post
    // (the window object must outlive them). The task runs later on the window
    // thread, in posting order, one per event; tasks posted after the shutdown
    // are dropped.
    void postToWindowThread(std::function<void()> task);

    // The system asks the program to end (SIGTERM, SIGINT): the application
    // hears "eventByShutdown" and ends through its exit guard, which may
    // first save a recording. A program that has not ended after the grace
    // time, or a second request, destroys the window at once.
    static constexpr int kShutdownGraceMs = 15000;
    void requestShutdown(int graceMs = kShutdownGraceMs);

protected:
    engine::Result<bool> onCreate() override;
    void onDestroy() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createChannels();
    void watchExposure();
    // Lays out every widget of the window before its first show.
    void settleLayouts();
    void runShutdown();

    engine::EngineProject m_project;
    HostParts m_parts;
    EngineEntryFn m_entry = nullptr;
    std::unique_ptr<engine::TaskQueue> m_windowQueue;
    std::unique_ptr<engine::EngineHost> m_engine;
    std::unique_ptr<ApplicationChannel> m_applicationChannel;
    HostPart m_audio;
    HostPart m_usb;
    std::unique_ptr<BackgroundActivityChannel> m_backgroundChannel;
    bool m_shutdownStarted = false;
    bool m_shutdownRequested = false;
    bool m_firstFrameShown = false;
    bool m_windowSeen = true;  // what the parts were told last
    // The tray that "init" asked for before the first frame; built once the
    // shown window has been drawn.
    std::function<void()> m_pendingTray;
};
