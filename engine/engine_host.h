#pragma once
// The host's side of the engine: it loads the application component, hands it
// the EngineApi table and carries messages between the host's channel
// handlers and the component's. GUI thread only (post through a TaskQueue to
// reach it from elsewhere).
//
// Every message, reply and first-frame notice goes through one TaskQueue, so
// delivery is queued, first in first out and never re-entrant: events the host
// sends before it answers a call reach the component before that answer.

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/entry_api.h"
#include "engine/result.h"
#include "engine/task_queue.h"

namespace engine {

// What the host starts the component with.
struct EngineProject {
    std::string assetsPath;     // the data folder
    std::string componentPath;  // data/app.so
    std::vector<std::string> entryArguments;
};

class EngineHost : public QObject {
    Q_OBJECT
public:
    EngineHost(EngineProject project, QWidget* root, QObject* parent = nullptr);
    ~EngineHost() override;

    // Starts mapping the component at `componentPath` on a thread of its
    // own, so that the loader's work overlaps the host's window set-up; the
    // next loadAndRun waits for it and then loads the library as before
    // (a failure is found and reported there). The component's static
    // initialisers run on that thread, so they may make no QObject. Once per
    // process, host only.
    static void preloadComponent(const std::string& componentPath);
    // Loads the component library and runs its entry. Fails with a readable
    // reason when the library is missing or broken, has no entry, or its entry
    // answers non-zero.
    Result<bool> loadAndRun();
    // Runs an entry that is already in this process (tests, embedded builds).
    Result<bool> run(EngineEntryFn entry);

    BinaryMessenger& hostMessenger();
    QWidget* root() const { return m_root; }

    // Runs once, queued, after the component reports its first frame.
    void setNextFrameCallback(std::function<void()> callback);
    bool firstFrameDrawn() const { return m_firstFrameDrawn; }

    // Completes every pending call with a channel-closed error, lets the
    // component release itself, drops queued work and removes the component's
    // widgets. Later sends and handler changes are ignored. Idempotent.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

private:
    enum class Side { Host, Component };
    struct ComponentHandler {
        EngineMessageFn fn = nullptr;
        void* user = nullptr;
    };
    struct Pending {
        Side target;
        std::string channel;
        std::function<void(const Bytes&)> deliver;  // runs the sender's reply
        bool delivered = false;                     // the handler has it
        std::optional<Bytes> answer;                // answered, its reply queued
    };
    class HostMessenger;

    uint64_t enqueue(Side target, std::string channel, Bytes message, std::function<void(const Bytes&)> deliver);
    void deliver(uint64_t token, Bytes message);
    void respond(uint64_t token, Bytes reply);
    void deliverAnswer(uint64_t token);
    void closeChannel(Side target, const std::string& channel);
    void setHostHandler(const std::string& channel, BinaryMessageHandler handler);
    void setComponentHandler(const std::string& channel, ComponentHandler handler);
    void onFirstFrame();

    // EngineApi trampolines.
    static void apiSend(void* host, const char* channel, const uint8_t* data, size_t size, EngineReplyFn reply,
                        void* replyUser);
    static void apiSetHandler(void* host, const char* channel, EngineMessageFn handler, void* user);
    static void apiRespond(void* host, uint64_t token, const uint8_t* data, size_t size);
    static void* apiRootWidget(void* host);
    static void apiFirstFrameDrawn(void* host);
    static void apiSetShutdownHandler(void* host, EngineShutdownFn fn, void* user);

    EngineProject m_project;
    QPointer<QWidget> m_root;
    TaskQueue m_queue;
    std::unique_ptr<HostMessenger> m_hostMessenger;
    std::map<std::string, BinaryMessageHandler> m_hostHandlers;
    std::map<std::string, ComponentHandler> m_componentHandlers;
    std::map<uint64_t, Pending> m_pending;
    uint64_t m_nextToken = 1;
    std::vector<std::function<void()>> m_nextFrameCallbacks;
    bool m_firstFrameDrawn = false;
    EngineShutdownFn m_shutdownFn = nullptr;
    void* m_shutdownUser = nullptr;
    bool m_started = false;
    bool m_shutDown = false;
    std::vector<std::string> m_argStorage;
    std::vector<const char*> m_argv;
    EngineApi m_api{};
    QLibrary m_library;
};

}  // namespace engine
