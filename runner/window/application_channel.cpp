/*
 * Answers the application's method calls by running the actions the window supplied, and sends the
 * window's own events the other way. Calls enter through one handler, which dispatches on the
 * method name and turns exceptions into error answers. "init" is checked completely before it sets
 * up the tray, the language and the log, in that order.
 */
#include "runner/window/application_channel.h"

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

#include "runner/logging/logger.h"

namespace {

constexpr const char* kApplicationTag = "VetraWindow";

// The texts "init" must carry after "logPath" and "logEnable", in this order.
constexpr const char* kTextKeys[] = {"applicationName", "menuAbout", "menuUpdate",           "menuSettings",
                                     "menuOpen",        "menuExit",  "menuAboutCopyrightTip"};

// Throws instead of answering, so its callers need no check of their own; handle catches the
// exception and answers "ERROR" with this text, for example "missing argument 'menuExit'".
std::string requireText(const engine::EncodableValue& map, const char* key) {
    const engine::EncodableValue* value = map.find(key);
    if (!value) throw std::invalid_argument(std::string("missing argument '") + key + "'");
    const std::string* text = value->getIf<std::string>();
    if (!text) throw std::invalid_argument(std::string("argument '") + key + "' should be a string");
    return *text;
}

}  // namespace

ApplicationChannel::ApplicationChannel(engine::BinaryMessenger& messenger, Actions actions)
    : m_channel(&messenger, kName), m_actions(std::move(actions)) {
    // The handler captures `this`, so the destructor has to take it off the channel before the
    // object goes.
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handle(call, result); });
}

ApplicationChannel::~ApplicationChannel() { m_channel.setMethodCallHandler({}); }

void ApplicationChannel::sendMenuOnExit() const { m_channel.invokeMethod("menuOnExit"); }

void ApplicationChannel::sendWindowOnClose() const { m_channel.invokeMethod("windowOnClose"); }

void ApplicationChannel::sendEventByShutdown(std::function<void()> unheard) const {
    m_channel.invokeMethod("eventByShutdown", {}, [unheard = std::move(unheard)](const engine::MethodReply& reply) {
        // Any reply but a success runs `unheard`, an error answer included. An empty function is
        // allowed and skipped.
        if (!reply.isSuccess() && unheard) unheard();
    });
}

void ApplicationChannel::handle(const engine::MethodCall& call, const engine::MethodResult& result) {
    try {
        if (call.method == "init") return handleInit(call.arguments, result);
        if (call.method == "eventByExit") {
            Logger::i(kApplicationTag, "receive eventByExit");
            // Answered before the action runs, because the action ends the window this channel
            // serves.
            result.success();
            if (m_actions.exit) m_actions.exit();
            return;
        }
        if (call.method == "getResourceUsage") return result.success(m_sampler.usageText());
        result.notImplemented();
    } catch (const std::exception& e) {
        Logger::e(kApplicationTag, std::string("Exception in MethodCallHandler: ") + e.what());
        result.error("ERROR", e.what());
    }
}

void ApplicationChannel::handleInit(const engine::EncodableValue& arguments, const engine::MethodResult& result) {
    // These checks answer INVALID_ARGS themselves, while a missing or mistyped text goes through
    // the exception and is answered as ERROR.
    if (!arguments.is<engine::EncodableMap>()) return result.error("INVALID_ARGS", "Missing arguments");
    const std::string logPath = requireText(arguments, "logPath");
    const std::optional<bool> logEnable = arguments.boolAt("logEnable");
    if (!logEnable) return result.error("INVALID_ARGS", "logEnable should be bool");
    std::map<std::string, std::string> texts;
    // Every key is required, so a missing "menuAbout" fails the call although the tray below takes
    // only three of the texts.
    for (const char* key : kTextKeys) texts[key] = requireText(arguments, key);
    // Optional: a component that does not send it leaves the system's.
    std::optional<std::string> language;
    if (const engine::EncodableValue* value = arguments.find("language")) {
        const std::string* code = value->getIf<std::string>();
        // Leaving the language out is fine, but sending it as anything other than a string fails
        // the whole call.
        if (!code) return result.error("INVALID_ARGS", "argument 'language' should be a string");
        language = *code;
    }

    // Nothing has been changed up to this point, so a refused "init" leaves tray, language and log
    // alone and can be sent again.
    if (m_actions.initTray)
        m_actions.initTray({QString::fromStdString(texts["applicationName"]), QString::fromStdString(texts["menuOpen"]),
                            QString::fromStdString(texts["menuExit"])});
    if (language && m_actions.setInterfaceLanguage) m_actions.setInterfaceLanguage(QString::fromStdString(*language));
    // Comes before the two lines below so that they go to the log just set up.
    Logger::instance().init(logPath, *logEnable);
    Logger::i(kApplicationTag, "[ApplicationFactory] Logger initialized");
    Logger::i(kApplicationTag, "[ApplicationFactory] init called with logPath = " + logPath);
    result.success(true);
}
