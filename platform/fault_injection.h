// Test hook: makes the Nth read, write or positioning call of the file layer fail, or the Nth write
// fall short by one byte. Calls are counted per operation from the moment the plan is armed, over
// every open file. Unarmed, the hook is one predictable branch per call.
#pragma once

#include <cstdint>

namespace quorvex::platform::faults {

enum class Operation { kRead, kWrite, kSeek };
enum class Effect {
  kFail,        // the call reports failure and moves nothing
  kShortWrite,  // a write moves all but its last byte and reports success with that count
};

// Arms one fault: the `nth` call (1-based) of `operation` after this call gets `effect`.
// Resets every call counter.
void Arm(Operation operation, uint32_t nth, Effect effect = Effect::kFail);

// Counts calls without injecting anything (to learn how many calls a scenario makes).
void StartCounting();

// Removes the plan and stops counting.
void Disarm();

// Calls of `operation` seen since the last Arm or StartCounting.
uint32_t CallCount(Operation operation);

// True while armed or counting; the file layer checks this before anything else.
bool Active();

// Called by the file layer once per call; returns the effect to apply, if any.
bool NextCallFaults(Operation operation, Effect& effect);

}  // namespace quorvex::platform::faults
