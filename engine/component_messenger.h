#pragma once
// The component's side of the engine: a BinaryMessenger over the EngineApi
// table that the host handed to the component's entry. GUI thread only.

#include <map>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/entry_api.h"

namespace engine {

class ComponentMessenger : public BinaryMessenger {
public:
    explicit ComponentMessenger(const EngineApi* api);
    ~ComponentMessenger() override;

    void send(const std::string& channel, Bytes message, BinaryReply reply = {}) override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

    const EngineApi* api() const { return m_api; }

private:
    struct HandlerSlot {
        ComponentMessenger* owner;
        BinaryMessageHandler handler;
    };
    static void onMessage(void* user, const uint8_t* data, size_t size, uint64_t token);
    static void onReply(void* user, const uint8_t* data, size_t size);

    const EngineApi* m_api;
    std::map<std::string, std::unique_ptr<HandlerSlot>> m_handlers;
};

}  // namespace engine
