#pragma once
// The component entry of in-process host tests: the host runs it with its
// EngineApi table, which the test keeps for its component-side messenger.

#include "engine/entry_api.h"

inline const EngineApi* g_capturedApi = nullptr;

inline int captureApi(const EngineApi* api) {
    g_capturedApi = api;
    return 0;
}
