/*
 * The contract between the host program and its application component.
 * Only C types and bytes cross it, so either side can be rebuilt alone.
 *
 * The host loads the component (data/app.so), looks up ENGINE_ENTRY_SYMBOL
 * and calls it once on the GUI thread with an EngineApi table. Every function
 * in the table must be called on the GUI thread. Messages and replies are
 * delivered through the host's event loop, queued first in first out, never
 * re-entrantly: a send returns before anything is delivered.
 */
#ifndef ENGINE_ENTRY_API_H
#define ENGINE_ENTRY_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ENGINE_API_VERSION 1u
#define ENGINE_ENTRY_SYMBOL "engine_component_main"

/* Receives a reply. An empty reply (size 0) means "not implemented". The
 * bytes are valid only during the call. */
typedef void (*EngineReplyFn)(void* user, const uint8_t* data, size_t size);

/* Receives a message sent to a channel. The handler must answer it exactly
 * once, now or later, through EngineApi.respond with the given token. */
typedef void (*EngineMessageFn)(void* user, const uint8_t* data, size_t size, uint64_t reply_token);

typedef void (*EngineShutdownFn)(void* user);

typedef struct EngineApi {
    uint32_t version; /* ENGINE_API_VERSION */
    uint32_t struct_size;
    void* host; /* first argument of every function below */

    /* Sends a message to the host's handler of `channel`. `reply` (may be
     * null) is called once, later, with the answer: empty when the host has
     * no handler, an error envelope when the channel closes unanswered. */
    void (*send)(void* host, const char* channel, const uint8_t* data, size_t size, EngineReplyFn reply,
                 void* reply_user);

    /* Sets (or, with a null handler, removes) the component's handler of
     * `channel`. Removing it answers every call still pending on it with a
     * channel-closed error. */
    void (*set_handler)(void* host, const char* channel, EngineMessageFn handler, void* handler_user);

    /* Answers a message received by a handler. Later answers to the same
     * token, and answers after the channel closed, are ignored. */
    void (*respond)(void* host, uint64_t reply_token, const uint8_t* data, size_t size);

    /* The root widget (a QWidget*) that the component fills. */
    void* (*root_widget)(void* host);

    /* Tells the host that the first frame is drawn; the host shows its window. */
    void (*first_frame_drawn)(void* host);

    /* Registers the function the host calls before it releases the component
     * (widgets are still alive then). */
    void (*set_shutdown_handler)(void* host, EngineShutdownFn fn, void* user);

    /* The entry arguments, excluding the program name. */
    int argc;
    const char* const* argv;
} EngineApi;

/* The component's entry. Answers 0 when the component started. */
typedef int (*EngineEntryFn)(const EngineApi* api);

#ifdef __cplusplus
}
#endif

#endif
