/*
 * Answers the microphone check over a connection made for this one call: it reads the default
 * names, looks up that source and judges its facts.
 */
#include "runner/audio/pulse_probes.h"

#include "runner/audio/pulse_connection.h"

using namespace std::chrono;

bool checkMicActive() {
    auto connection = PulseConnection::connect("sonvale probe", milliseconds(1000));
    if (!connection) return false;
    auto defaults = connection.value()->defaults(milliseconds(500));
    if (!defaults) return false;
    auto source = connection.value()->source(defaults.value().sourceName, milliseconds(500));
    if (!source) return false;
    const PulseSourceFacts& facts = source.value();
    return !facts.isMonitor && !facts.muted && !facts.portUnavailable;
}
