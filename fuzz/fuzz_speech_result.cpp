// The speech service's downstream messages: a result record read, written
// back and moved onto the session's timeline.
#include <limits>

#include "app/models/kiv/ast_response.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = fuzz::json(data, size);
    if (json.is_discarded()) return 0;
    const auto read = JsonRead::read<AstBaseResponse>(json);
    if (!read) return 0;
    const AstBaseResponse& response = read.value();
    const AstResultResponse& result = response.result;
    // Only a span on the recording is accepted.
    FUZZ_CHECK(!result.bg || *result.bg >= 0);
    FUZZ_CHECK(!result.ed || *result.ed >= 0);
    FUZZ_CHECK(!(result.bg && result.ed) || *result.bg <= *result.ed);
    const auto again = JsonRead::read<AstBaseResponse>(response.toJson());
    FUZZ_CHECK(again.isOk() && again.value() == response);
    // The offsets a session adds: a socket opened late in a long recording.
    for (const qint64 base : {qint64(0), qint64(40), qint64(86'400'000), std::numeric_limits<qint64>::max()}) {
        AstResultResponse moved = result;
        if (moved.shiftBy(base)) {
            FUZZ_CHECK(!moved.bg || *moved.bg >= base);
        } else {
            FUZZ_CHECK(moved == result);
        }
    }
    return 0;
}
