#pragma once
// The cloud-sim command's options that script the order model (faults per
// step, the results of orders), read into the model's own records. Pure
// except that an order script reads the JSON files it names.
//
//   --fault STEP:KIND[:VALUE[:TIMES]]
//     STEP: authorization, upload, callback, create or result.
//     KIND: refuse (VALUE: the code answered, default 100001), 500, drop,
//     slow (VALUE: the delay in ms, default 2000), throttle (VALUE: bytes per
//     second, default 1 MiB), silent. TIMES: how many requests of the step
//     it spoils (default: every one). An empty VALUE takes the default.
//   --order SCRIPT, --default-order SCRIPT
//     SCRIPT: comma-separated ready-after=N, never, fail=CODE,
//     transcript=FILE, translation=FILE, translation-after=N (the FILEs hold
//     the "transcriptResult" and "translateResult" JSON). --order scripts
//     the next order created (each --order one more, in turn); the default
//     scripts every order after them.

#include <optional>
#include <string>
#include <string_view>

#include "tools/cloud-sim/order_model.h"

namespace cloudsim {

struct FaultOption {
    OrderStep step = OrderStep::authorization;
    StepFault fault;
    int times = -1;  // -1: every request of the step
};

// Each answers none and fills error (a sentence naming the bad part) when
// the text is not a valid option value.
std::optional<FaultOption> parseFaultOption(std::string_view text, std::string& error);
std::optional<OrderScript> parseOrderScript(std::string_view text, std::string& error);

}  // namespace cloudsim
