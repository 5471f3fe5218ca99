#pragma once
// The composition of the host: which channel objects of the other host
// folders the window owns. GUI thread only.

#include "runner/window/vetra_window.h"

// The production parts: the serial exports' window handle, the USB channel
// with its port manager, and the audio channel with its recorder controller.
HostParts makeHostParts();
