#pragma once
// Probes of the audio channel. Each blocks the calling thread (the window
// thread) for at most about 2 s while it asks the sound server; any failure
// answers false.

// True when the default capture source exists, is a real microphone (not a
// sink's monitor), is not muted and its active port is not unplugged. The
// volume level is not looked at.
bool checkMicActive();
