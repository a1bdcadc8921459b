/*
 * One global plan drives the hook: Arm and StartCounting replace it whole, which also zeroes the
 * counters, NextCallFaults advances them, and Disarm restores the inactive default.
 */
#include "platform/fault_injection.h"

#include <array>
#include <cstddef>

namespace quorvex::platform::faults {
namespace {

struct Plan {
  bool active = false;
  bool armed = false;
  Operation operation = Operation::kRead;
  uint32_t nth = 0;
  Effect effect = Effect::kFail;
  // Indexed by the value of Operation, so a fourth operation needs a larger array.
  std::array<uint32_t, 3> counts{};
};

Plan plan;

}  // namespace

void Arm(Operation operation, uint32_t nth, Effect effect) {
  plan = Plan{true, true, operation, nth, effect, {}};
}

void StartCounting() {
  plan = Plan{true, false, Operation::kRead, 0, Effect::kFail, {}};
}

void Disarm() {
  plan = Plan{};
}

uint32_t CallCount(Operation operation) {
  return plan.counts[static_cast<std::size_t>(operation)];
}

bool Active() {
  return plan.active;
}

bool NextCallFaults(Operation operation, Effect& effect) {
  const uint32_t count = ++plan.counts[static_cast<std::size_t>(operation)];
  // Equality makes the fault strike once: with nth 3, calls 1, 2 and 4 pass.
  if (!plan.armed || operation != plan.operation || count != plan.nth) return false;
  effect = plan.effect;
  return true;
}

}  // namespace quorvex::platform::faults
