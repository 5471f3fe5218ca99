#include "engine/engine_host.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <thread>

#include "engine/standard_codec.h"
#include "engine/thread_alt_stack.h"

namespace engine {

namespace {

// The component mapped ahead by preloadComponent; loadAndRun joins it.
struct ComponentPreload {
    std::thread thread;
    void* handle = nullptr;
    ~ComponentPreload() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    // QLibrary holds its own reference once it has loaded the library.
    void release() {
        join();
        if (handle) ::dlclose(handle);
        handle = nullptr;
    }
};

ComponentPreload& componentPreload() {
    static ComponentPreload preload;
    return preload;
}

}  // namespace

void EngineHost::preloadComponent(const std::string& componentPath) {
    ComponentPreload& preload = componentPreload();
    if (preload.thread.joinable() || preload.handle) return;
    // QLibrary's flags for its default hints (bound on first use, local), so
    // that its own load finds this one and only counts a reference.
    preload.thread = std::thread([&preload, componentPath] {
        ThreadAltStack altStack;
        preload.handle = ::dlopen(componentPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    });
}

class EngineHost::HostMessenger : public BinaryMessenger {
public:
    explicit HostMessenger(EngineHost& host) : m_host(host) {}
    void send(const std::string& channel, Bytes message, BinaryReply reply) override {
        std::function<void(const Bytes&)> deliver;
        if (reply) deliver = std::move(reply);
        m_host.enqueue(Side::Component, channel, std::move(message), std::move(deliver));
    }
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        m_host.setHostHandler(channel, std::move(handler));
    }

private:
    EngineHost& m_host;
};

EngineHost::EngineHost(EngineProject project, QWidget* root, QObject* parent)
    : QObject(parent),
      m_project(std::move(project)),
      m_root(root),
      m_hostMessenger(std::make_unique<HostMessenger>(*this)) {
    m_argStorage = m_project.entryArguments;
    for (const auto& a : m_argStorage) m_argv.push_back(a.c_str());
    m_argv.push_back(nullptr);

    m_api.version = ENGINE_API_VERSION;
    m_api.struct_size = sizeof(EngineApi);
    m_api.host = this;
    m_api.send = &EngineHost::apiSend;
    m_api.set_handler = &EngineHost::apiSetHandler;
    m_api.respond = &EngineHost::apiRespond;
    m_api.root_widget = &EngineHost::apiRootWidget;
    m_api.first_frame_drawn = &EngineHost::apiFirstFrameDrawn;
    m_api.set_shutdown_handler = &EngineHost::apiSetShutdownHandler;
    m_api.argc = static_cast<int>(m_argStorage.size());
    m_api.argv = m_argv.data();
}

EngineHost::~EngineHost() { shutdown(); }

BinaryMessenger& EngineHost::hostMessenger() { return *m_hostMessenger; }

Result<bool> EngineHost::loadAndRun() {
    componentPreload().join();
    const QString path = QString::fromStdString(m_project.componentPath);
    if (!QFileInfo::exists(path))
        return Result<bool>::fail("application component not found: " + m_project.componentPath);
    m_library.setFileName(path);
    // Calls are bound on first use, as for the program itself: the component
    // links with --no-undefined and the loader checks its libraries' symbol
    // versions at load, while binding every call of it and of the libraries
    // it brings up front cost the start about 5 ms.
    const bool loaded = m_library.load();
    componentPreload().release();
    if (!loaded)
        return Result<bool>::fail("cannot load application component: " + m_library.errorString().toStdString());
    auto entry = reinterpret_cast<EngineEntryFn>(m_library.resolve(ENGINE_ENTRY_SYMBOL));
    if (!entry)
        return Result<bool>::fail(std::string("application component has no entry ") + ENGINE_ENTRY_SYMBOL + ": " +
                                  m_project.componentPath);
    return run(entry);
}

Result<bool> EngineHost::run(EngineEntryFn entry) {
    if (m_started) return Result<bool>::fail("the component was already started");
    if (m_shutDown) return Result<bool>::fail("the engine is shut down");
    m_started = true;
    const int code = entry(&m_api);
    if (code != 0)
        return Result<bool>::fail("application component failed to start (code " + std::to_string(code) + ")");
    return Result<bool>::ok(true);
}

void EngineHost::setNextFrameCallback(std::function<void()> callback) {
    if (m_firstFrameDrawn) {
        m_queue.post(std::move(callback));
        return;
    }
    m_nextFrameCallbacks.push_back(std::move(callback));
}

void EngineHost::onFirstFrame() {
    if (m_shutDown || m_firstFrameDrawn) return;
    m_firstFrameDrawn = true;
    auto callbacks = std::move(m_nextFrameCallbacks);
    m_nextFrameCallbacks.clear();
    for (auto& cb : callbacks) m_queue.post(std::move(cb));
}

uint64_t EngineHost::enqueue(Side target, std::string channel, Bytes message,
                             std::function<void(const Bytes&)> deliverReply) {
    if (m_shutDown) return 0;
    const uint64_t token = m_nextToken++;
    m_pending.emplace(token, Pending{target, std::move(channel), std::move(deliverReply)});
    QPointer<EngineHost> self(this);
    m_queue.post([self, token, message = std::move(message)]() mutable {
        if (self) self->deliver(token, std::move(message));
    });
    return token;
}

void EngineHost::deliver(uint64_t token, Bytes message) {
    auto it = m_pending.find(token);
    if (it == m_pending.end()) return;  // closed before delivery
    Pending& p = it->second;
    p.delivered = true;
    if (p.target == Side::Host) {
        auto h = m_hostHandlers.find(p.channel);
        if (h == m_hostHandlers.end()) {
            respond(token, {});
            return;
        }
        // Copy: the handler may replace itself while it runs.
        BinaryMessageHandler handler = h->second;
        QPointer<EngineHost> self(this);
        handler(message, [self, token](const Bytes& reply) {
            if (self) self->respond(token, reply);
        });
    } else {
        auto h = m_componentHandlers.find(p.channel);
        if (h == m_componentHandlers.end()) {
            respond(token, {});
            return;
        }
        h->second.fn(h->second.user, message.data(), message.size(), token);
    }
}

void EngineHost::respond(uint64_t token, Bytes reply) {
    auto it = m_pending.find(token);
    if (it == m_pending.end() || it->second.answer) return;  // answered already, or closed
    if (!it->second.deliver || m_shutDown) {
        m_pending.erase(it);
        return;
    }
    // Kept until the queue runs it, so a shutdown in between still hands the
    // sender its answer.
    it->second.answer = std::move(reply);
    QPointer<EngineHost> self(this);
    m_queue.post([self, token] {
        if (self) self->deliverAnswer(token);
    });
}

void EngineHost::deliverAnswer(uint64_t token) {
    auto it = m_pending.find(token);
    if (it == m_pending.end() || !it->second.answer) return;
    auto deliverReply = std::move(it->second.deliver);
    Bytes reply = std::move(*it->second.answer);
    m_pending.erase(it);
    deliverReply(reply);
}

void EngineHost::closeChannel(Side target, const std::string& channel) {
    // Calls still queued for delivery stay: they meet the new handler, or
    // none and get not-implemented. Calls the old handler holds are closed.
    std::vector<uint64_t> closing;
    for (const auto& [token, p] : m_pending)
        if (p.target == target && p.channel == channel && p.delivered && !p.answer) closing.push_back(token);
    const Bytes closed = encodeErrorEnvelope(kChannelClosedCode, "channel " + channel + " was closed");
    for (uint64_t token : closing) respond(token, closed);
}

void EngineHost::setHostHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (m_shutDown) return;
    if (handler) {
        m_hostHandlers[channel] = std::move(handler);
        return;
    }
    m_hostHandlers.erase(channel);
    closeChannel(Side::Host, channel);
}

void EngineHost::setComponentHandler(const std::string& channel, ComponentHandler handler) {
    if (m_shutDown) return;
    if (handler.fn) {
        m_componentHandlers[channel] = handler;
        return;
    }
    m_componentHandlers.erase(channel);
    closeChannel(Side::Component, channel);
}

void EngineHost::shutdown() {
    if (m_shutDown) return;
    // Answer every pending call first, while the component's objects live.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [token, p] : pending) {
        if (!p.deliver) continue;
        if (p.answer)
            p.deliver(*p.answer);
        else
            p.deliver(encodeErrorEnvelope(kChannelClosedCode, "channel " + p.channel + " closed at shutdown"));
    }
    m_shutDown = true;
    if (m_shutdownFn) m_shutdownFn(m_shutdownUser);
    m_shutdownFn = nullptr;
    m_queue.close();
    m_componentHandlers.clear();
    m_hostHandlers.clear();
    m_nextFrameCallbacks.clear();
    if (m_root) {
        // A child's destructor may delete a sibling it owns without being its
        // parent (a page's open menu lies on the root, over everything), so
        // each one is checked again before it goes.
        std::vector<QPointer<QObject>> children;
        for (QObject* child : m_root->children()) children.emplace_back(child);
        for (const QPointer<QObject>& child : children) delete child.data();
    }
    // The library stays mapped: objects it made may still be torn down by Qt.
}

// --- EngineApi trampolines -------------------------------------------------

void EngineHost::apiSend(void* host, const char* channel, const uint8_t* data, size_t size, EngineReplyFn reply,
                         void* replyUser) {
    auto self = static_cast<EngineHost*>(host);
    std::function<void(const Bytes&)> deliverReply;
    if (reply) deliverReply = [reply, replyUser](const Bytes& bytes) { reply(replyUser, bytes.data(), bytes.size()); };
    Bytes message = (data && size) ? Bytes(data, data + size) : Bytes{};
    if (self->m_shutDown) {
        if (deliverReply) deliverReply(encodeErrorEnvelope(kChannelClosedCode, "the engine is shut down"));
        return;
    }
    self->enqueue(Side::Host, channel ? channel : "", std::move(message), std::move(deliverReply));
}

void EngineHost::apiSetHandler(void* host, const char* channel, EngineMessageFn handler, void* user) {
    static_cast<EngineHost*>(host)->setComponentHandler(channel ? channel : "", ComponentHandler{handler, user});
}

void EngineHost::apiRespond(void* host, uint64_t token, const uint8_t* data, size_t size) {
    static_cast<EngineHost*>(host)->respond(token, (data && size) ? Bytes(data, data + size) : Bytes{});
}

void* EngineHost::apiRootWidget(void* host) { return static_cast<EngineHost*>(host)->m_root.data(); }

void EngineHost::apiFirstFrameDrawn(void* host) {
    auto self = static_cast<EngineHost*>(host);
    QPointer<EngineHost> guard(self);
    self->m_queue.post([guard] {
        if (guard) guard->onFirstFrame();
    });
}

void EngineHost::apiSetShutdownHandler(void* host, EngineShutdownFn fn, void* user) {
    auto self = static_cast<EngineHost*>(host);
    self->m_shutdownFn = fn;
    self->m_shutdownUser = user;
}

}  // namespace engine

#include "moc_engine_host.cpp"
