/*
 * Fills a HostParts with factories that each make one channel for a given messenger and task queue
 * and return it with callbacks acting on it. The callbacks capture weak pointers, so keeping one
 * does not prolong the channel's life, and calling it afterwards does nothing or answers false.
 */
#include "runner/window/host_parts.h"

#include "runner/audio/native_audio_channel.h"
#include "runner/serial/usb_channel.h"
#include "runner/serial/usb_exports.h"

HostParts makeHostParts() {
    HostParts parts;
    parts.setWindowHandle = [](QWidget* window) { setFfiWindowHandle(window); };
    parts.usb = [](engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue) {
        auto channel = std::make_shared<serial::UsbChannel>(messenger, windowQueue);
        // The first port listing waits for the first frame.
        channel->holdMonitorStart();
        std::weak_ptr<serial::UsbChannel> weak = channel;
        // True for as long as the channel exists, with no further condition.
        return HostPart{channel, [weak] { return !weak.expired(); },
                        [weak] {
                            if (auto c = weak.lock()) c->shutdown();
                        },
                        [weak] {
                            if (auto c = weak.lock()) c->startHeldMonitor();
                        }};
    };
    parts.audio = [](engine::BinaryMessenger& messenger, engine::TaskQueue& windowQueue) {
        auto channel = std::make_shared<NativeAudioChannel>(messenger, windowQueue);
        std::weak_ptr<NativeAudioChannel> weak = channel;
        // Only a channel whose "init" made a recorder has one to stop.
        return HostPart{channel,
                        [weak] {
                            // The locked pointer keeps the channel alive across both tests.
                            auto c = weak.lock();
                            return c && c->recorder() != nullptr;
                        },
                        [weak] {
                            if (auto c = weak.lock()) c->shutdown();
                        },
                        {},
                        [weak](bool seen) {
                            // The empty slot before this callback is where the USB part starts its
                            // held monitor; audio holds nothing back.
                            if (auto c = weak.lock()) c->setWindowSeen(seen);
                        }};
    };
    return parts;
}
