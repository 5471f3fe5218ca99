/*
 * Keeps one messenger pointer for the whole process and sends each call through a method channel
 * built from it on the spot. The pointer is only borrowed, so it has to be unbound before the
 * messenger goes away.
 */
#include "app/services/host/host_channel.h"

#include "engine/method_channel_coro.h"

namespace {
engine::BinaryMessenger* g_messenger = nullptr;
}  // namespace

void HostChannel::bind(engine::BinaryMessenger* messenger) { g_messenger = messenger; }

engine::BinaryMessenger* HostChannel::messenger() { return g_messenger; }

QCoro::Task<engine::MethodReply> HostChannel::call(std::string channel, std::string method,
                                                   engine::EncodableValue arguments) {
    // A missing messenger becomes an ordinary error reply, so callers need only one failure path.
    if (!g_messenger) co_return engine::MethodReply::error(kNoHostCode, "no host channel is bound");
    co_return co_await engine::invoke(engine::MethodChannel(g_messenger, std::move(channel)), std::move(method),
                                      std::move(arguments));
}

QString HostChannel::failureText(const engine::MethodReply& reply) {
    if (reply.isNotImplemented()) return QStringLiteral("not implemented");
    return QString::fromStdString(reply.errorCode) + ": " + QString::fromStdString(reply.errorMessage);
}
