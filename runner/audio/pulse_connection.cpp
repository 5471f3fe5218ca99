/*
 * Turns libpulse's asynchronous requests into blocking calls. connect() builds the main loop and
 * the context and waits until the context is ready or has failed. defaults(), source() and sink()
 * each start a request whose callback fills a local optional, and finish() waits for it through
 * iterateUntil(). Callbacks run only while iterateUntil() or dispatchPending() turns the loop, on
 * the calling thread, so those locals need no lock.
 */
#include "runner/audio/pulse_connection.h"

#include <optional>

using namespace std::chrono;

engine::Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(const std::string& clientName,
                                                                          milliseconds timeout) {
    // Owned from the start, so each early failure return releases what has been built; the
    // destructor copes with a null context or loop.
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->m_mainloop = pa_mainloop_new();
    if (!c->m_mainloop) return engine::Result<std::unique_ptr<PulseConnection>>::fail("pa_mainloop_new failed");
    c->m_context = pa_context_new(pa_mainloop_get_api(c->m_mainloop), clientName.c_str());
    if (!c->m_context) return engine::Result<std::unique_ptr<PulseConnection>>::fail("pa_context_new failed");
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return engine::Result<std::unique_ptr<PulseConnection>>::fail(
            std::string("Failed to connect to the sound server: ") + pa_strerror(pa_context_errno(c->m_context)));
    pa_context* context = c->m_context;
    // A failed state ends the wait as well as READY, or a refused connection would use up the
    // whole time-out; hence the second look at the state below.
    const bool ready = c->iterateUntil(
        [context] {
            const pa_context_state_t s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeout);
    if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY)
        return engine::Result<std::unique_ptr<PulseConnection>>::fail("Failed to connect to the sound server.");
    return engine::Result<std::unique_ptr<PulseConnection>>::ok(std::move(c));
}

PulseConnection::~PulseConnection() {
    if (m_context) {
        // The context works through the loop's API, so it has to go before the loop is freed.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_mainloop) pa_mainloop_free(m_mainloop);
}

bool PulseConnection::isAlive() const { return m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }

bool PulseConnection::iterateUntil(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (true) {
        if (done()) return true;
        // PA_CONTEXT_IS_GOOD also rejects UNCONNECTED, the state before connecting starts, so that
        // one is let through here.
        if (!isAlive() && pa_context_get_state(m_context) != PA_CONTEXT_UNCONNECTED) return false;
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
        // Never negative, since libpulse takes a negative wait as one without limit. Past the
        // deadline it is 0: one last pass handles what has arrived, then done() decides.
        const int waitUs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        if (pa_mainloop_prepare(m_mainloop, waitUs) < 0 || pa_mainloop_poll(m_mainloop) < 0 ||
            pa_mainloop_dispatch(m_mainloop) < 0)
            return false;
        if (waitUs == 0) return done();
    }
}

bool PulseConnection::dispatchPending() {
    // A bound on the passes, should some source stay busy; a tick's worth of
    // audio takes a few dozen.
    constexpr int kMaxPasses = 4096;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        if (pa_mainloop_prepare(m_mainloop, 0) < 0 || pa_mainloop_poll(m_mainloop) < 0) return false;
        const int dispatched = pa_mainloop_dispatch(m_mainloop);
        if (dispatched < 0) return false;
        if (dispatched == 0) break;
    }
    return isAlive();
}

bool PulseConnection::finish(pa_operation* operation, milliseconds timeout) {
    if (!operation) return false;
    // Any state but RUNNING ends the wait, a cancelled operation included, so true does not prove
    // that an answer came; the callers also check their optional.
    const bool done =
        iterateUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // Without the cancel, a late reply could still run the callback and write to the caller's
    // optional after that has gone out of scope.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

engine::Result<PulseDefaults> PulseConnection::defaults(milliseconds timeout) {
    std::optional<PulseDefaults> out;
    auto onInfo = [](pa_context*, const pa_server_info* info, void* user) {
        auto* o = static_cast<std::optional<PulseDefaults>*>(user);
        if (!info) return;
        *o = PulseDefaults{info->default_sink_name ? info->default_sink_name : "",
                           info->default_source_name ? info->default_source_name : ""};
    };
    if (!finish(pa_context_get_server_info(m_context, onInfo, &out), timeout) || !out)
        return engine::Result<PulseDefaults>::fail("Failed to read the sound server's defaults.");
    return engine::Result<PulseDefaults>::ok(*out);
}

engine::Result<PulseSourceFacts> PulseConnection::source(const std::string& name, milliseconds timeout) {
    std::optional<PulseSourceFacts> out;
    auto onInfo = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* o = static_cast<std::optional<PulseSourceFacts>*>(user);
        // The callback runs for the entry and once more with eol set, positive at the end and
        // negative on an error. That closing call must leave the stored entry alone; for an
        // unknown name nothing is stored and the lookup fails.
        if (eol || !info) return;
        PulseSourceFacts f;
        f.name = info->name ? info->name : "";
        f.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        f.muted = info->mute != 0;
        // A source may have no active port, and a port may not know whether something is plugged
        // in; neither counts as unavailable.
        f.portUnavailable = info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO;
        f.spec = info->sample_spec;
        *o = f;
    };
    if (name.empty() || !finish(pa_context_get_source_info_by_name(m_context, name.c_str(), onInfo, &out), timeout) ||
        !out)
        return engine::Result<PulseSourceFacts>::fail("No such source: " + name);
    return engine::Result<PulseSourceFacts>::ok(*out);
}

engine::Result<PulseSinkFacts> PulseConnection::sink(const std::string& name, milliseconds timeout) {
    std::optional<PulseSinkFacts> out;
    auto onInfo = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* o = static_cast<std::optional<PulseSinkFacts>*>(user);
        if (eol || !info) return;
        *o = PulseSinkFacts{info->name ? info->name : "", info->monitor_source_name ? info->monitor_source_name : "",
                            info->sample_spec};
    };
    if (name.empty() || !finish(pa_context_get_sink_info_by_name(m_context, name.c_str(), onInfo, &out), timeout) ||
        !out)
        return engine::Result<PulseSinkFacts>::fail("No such sink: " + name);
    return engine::Result<PulseSinkFacts>::ok(*out);
}
