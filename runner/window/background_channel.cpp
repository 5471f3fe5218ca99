/*
 * Keeps the system awake between "beginBackgroundTask" and "endBackgroundTask" calls from the
 * application. m_active records whether the hold is taken; it makes repeated calls harmless and
 * tells the destructor whether something is left to release.
 */
#include "runner/window/background_channel.h"

#include <exception>

#include "runner/logging/logger.h"

namespace {
constexpr const char* kBackgroundTag = "VetraWindow";
}

BackgroundActivityChannel::BackgroundActivityChannel(engine::BinaryMessenger& messenger,
                                                     std::unique_ptr<KeepAwake> keepAwake)
    : m_channel(&messenger, kName), m_keepAwake(std::move(keepAwake)) {
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handle(call, result); });
}

BackgroundActivityChannel::~BackgroundActivityChannel() {
    // The handler goes first, since it captures `this`. A hold that was never ended is then
    // released, with its outcome ignored because no caller is left to tell.
    m_channel.setMethodCallHandler({});
    if (m_active && m_keepAwake) m_keepAwake->release();
}

void BackgroundActivityChannel::handle(const engine::MethodCall& call, const engine::MethodResult& result) {
    auto fail = [&](const std::string& text) {
        Logger::e(kBackgroundTag, "Exception in BackgroundActivityChannel: " + text);
        result.error("NATIVE_ERROR", text);
    };
    try {
        if (call.method == "beginBackgroundTask") {
            // Begins are not counted: after two begins, a single end releases the hold.
            if (m_active) {
                Logger::i(kBackgroundTag, "Background task started, already active, skipping start.");
                return result.success();
            }
            auto acquired =
                m_keepAwake ? m_keepAwake->acquire() : engine::Result<bool>::fail("no way to keep the system awake");
            if (!acquired) return fail(acquired.error());
            // Set only after success, so a failed begin can be tried again.
            m_active = true;
            Logger::i(kBackgroundTag, "Background task started, system sleep prevented.");
            return result.success();
        }
        if (call.method == "endBackgroundTask") {
            if (!m_active) {
                Logger::i(kBackgroundTag, "Background task ended, no active background task. skipping end.");
                return result.success();
            }
            // The inhibition is gone either way; a failed release is still reported.
            m_active = false;
            // The pointer needs no check: m_active becomes true only after an acquire through it.
            auto released = m_keepAwake->release();
            if (!released) return fail(released.error());
            Logger::i(kBackgroundTag, "Background task ended, system sleep allowed.");
            return result.success();
        }
        result.notImplemented();
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
