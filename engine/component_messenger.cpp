/*
 * Carries byte messages between C++ callbacks and the host's C function table, passing heap
 * objects as the table's user pointers. An outgoing reply travels as a boxed function that onReply
 * frees, while an incoming message finds its handler through a slot kept in m_handlers. The table
 * must outlive this object, since the destructor still calls it.
 */
#include "engine/component_messenger.h"

namespace engine {

ComponentMessenger::ComponentMessenger(const EngineApi* api) : m_api(api) {}

ComponentMessenger::~ComponentMessenger() {
    for (const auto& [channel, slot] : m_handlers) m_api->set_handler(m_api->host, channel.c_str(), nullptr, nullptr);
}

void ComponentMessenger::send(const std::string& channel, Bytes message, BinaryReply reply) {
    if (!reply) {
        m_api->send(m_api->host, channel.c_str(), message.data(), message.size(), nullptr, nullptr);
        return;
    }
    // The host calls the reply exactly once (an error if the channel closes),
    // which frees it.
    auto box = new BinaryReply(std::move(reply));
    m_api->send(m_api->host, channel.c_str(), message.data(), message.size(), &ComponentMessenger::onReply, box);
}

void ComponentMessenger::onReply(void* user, const uint8_t* data, size_t size) {
    std::unique_ptr<BinaryReply> box(static_cast<BinaryReply*>(user));
    (*box)((data && size) ? Bytes(data, data + size) : Bytes{});
}

void ComponentMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (!handler) {
        m_api->set_handler(m_api->host, channel.c_str(), nullptr, nullptr);
        m_handlers.erase(channel);
        return;
    }
    auto slot = std::make_unique<HandlerSlot>(HandlerSlot{this, std::move(handler)});
    // The host gets the new slot's address before the map assignment below frees the old slot, so
    // it is not left with a freed pointer. Moving the unique_ptr does not change that address.
    m_api->set_handler(m_api->host, channel.c_str(), &ComponentMessenger::onMessage, slot.get());
    m_handlers[channel] = std::move(slot);
}

void ComponentMessenger::onMessage(void* user, const uint8_t* data, size_t size, uint64_t token) {
    auto slot = static_cast<HandlerSlot*>(user);
    // Taken out of the slot because a late answer may come after the slot is freed.
    const EngineApi* api = slot->owner->m_api;
    // Copy: the handler may replace itself while it runs.
    BinaryMessageHandler handler = slot->handler;
    handler((data && size) ? Bytes(data, data + size) : Bytes{},
            [api, token](const Bytes& reply) { api->respond(api->host, token, reply.data(), reply.size()); });
}

}  // namespace engine
