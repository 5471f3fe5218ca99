#pragma once
// What one message of the speech service may carry before the live screens
// take it. A real result is one sentence or a few: a few hundred characters
// in some tens of words, a message of a few kilobytes. The bounds sit far
// above that, so they only ever meet a broken or hostile service, and keep
// the UI thread's work per message small whatever it sends: a message over
// the socket's bound (WebSocketUtil::kMaxMessageBytes, which the socket
// refuses from the frame's header) is refused unread; a result is cut to kMaxWords word
// positions of kMaxCandidates candidates each, and to kMaxTextUnits UTF-16
// units of text over all its candidates (a paragraph mark counts as the
// line feed it becomes; what follows the cut goes); its src and dst texts
// to kMaxTextUnits each. Pure, any thread.

#include <QByteArray>

#include "app/models/kiv/ast_response.h"
#include "app/services/trans/web_socket_util.h"

namespace live {

inline constexpr int kMaxWords = 2000;
inline constexpr int kMaxCandidates = 8;
inline constexpr qsizetype kMaxTextUnits = 4000;

// Whether a message of this size is read at all.
bool speechMessageFits(const QByteArray& message);
// Cuts the result to the bounds; true when anything was cut.
bool clipSpeechResult(AstResultResponse& result);

}  // namespace live
