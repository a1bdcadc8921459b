// What the public Reader and Writer share so that their own callbacks cannot pull the state from
// under a running call, and so that nothing thrown leaves the library.
//
// A call that may run a callback (progress, or AddAll's feed) holds a RunningCall on its state and
// works on that state alone, never on the object, which the callback may move or destroy. While a
// callback runs, the object's other calls are refused (they would share the running call's
// buffers, cursor and archive writer); Close and the destructor only mark the state closing: the
// running call then stops with Result::kCancelled, and the state is closed (and freed, when its
// owner has gone) as the outermost call returns. A callback that throws is caught where it was
// called, on whichever thread, and cancels the job the same way.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <new>

#include "quorvex/options.h"
#include "quorvex/status.h"

namespace quorvex::library {

// The part of a Reader's or Writer's state that the calls and their callbacks share. `State`
// derives from it and provides CloseNow(), which releases the archive in place, and
// kEachCallIsAJob, whether a cancellation ends with its call.
template <typename State>
struct CallState {
  // Public calls under way on this state (nested when one call makes others). Changed by the
  // calling thread only, before a job's threads start and after they end.
  unsigned running = 0;
  std::atomic<unsigned> inCallback = 0;  // callbacks under way, on any thread
  std::atomic<bool> closing = false;     // Close or the destructor came while a call ran
  std::atomic<bool> callbackThrew = false;
  std::unique_ptr<State> orphan;  // the state itself, once its owner went while a call ran
};

// Held by every public call that may run a callback, for the whole call.
template <typename State>
class RunningCall {
 public:
  // A Reader's calls are jobs of their own; a Writer's cancellation lasts, and so does its reason.
  explicit RunningCall(State& state) : state_(state) {
    if (state_.running++ == 0 && State::kEachCallIsAJob) state_.callbackThrew = false;
  }
  ~RunningCall() {
    if (--state_.running > 0 || !state_.closing) return;
    state_.closing = false;
    state_.CloseNow();
    // When the owner has gone, this was the last use of the state.
    const std::unique_ptr<State> last = std::move(state_.orphan);
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  State& state_;
};

// Refuses a call made from inside one of the object's own callbacks (kBadState); ok otherwise.
template <typename State>
Status Reentered(const std::unique_ptr<State>& state) {
  if (!state || state->inCallback == 0) return {};
  return Status(Result::kBadState, "called from inside the object's own callback");
}

// For Close and the destructor: when a call is running on `owner`'s state, marks it closing and
// returns true (the running call closes it as it returns). With `ownerGoes`, the state is handed
// to itself, freed by the running call; `owner` is then empty.
template <typename State>
bool CloseLater(std::unique_ptr<State>& owner, bool ownerGoes = false) {
  if (!owner || owner->running == 0) return false;
  State& state = *owner;
  state.closing = true;
  if (ownerGoes) state.orphan = std::move(owner);
  return true;
}

// Calls one of the caller's callbacks (`call` returns bool) on the calling thread: false when it
// asks to stop, when it closed the object, or when it threw (which is remembered for the message).
template <typename State, typename Call>
bool CallCallback(State& state, const Call& call) {
  bool goOn = false;
  ++state.inCallback;
  try {
    goOn = call();
  } catch (...) {
    state.callbackThrew = true;
  }
  --state.inCallback;
  return goOn && !state.closing;
}

// Reports progress to `state.options.progress`, when one is set: the one place a Progress is
// built, for the Reader and the Writer alike. False when the callback asked to stop.
template <typename State>
bool ReportProgress(State& state, std::string_view entryName, uint64_t entryIndex,
                    uint64_t entryCount, uint64_t entryBytesDone, uint64_t entryBytesTotal,
                    uint64_t bytesDone, uint64_t bytesTotal) {
  if (!state.options.progress) return true;
  Progress progress;
  progress.entryName = entryName;
  progress.entryIndex = entryIndex;
  progress.entryCount = entryCount;
  progress.entryBytesDone = entryBytesDone;
  progress.entryBytesTotal = entryBytesTotal;
  progress.bytesDone = bytesDone;
  progress.bytesTotal = bytesTotal;
  return CallCallback(state, [&] { return state.options.progress(progress); });
}

template <typename State>
Status Cancelled(const State& state) {
  return Status(Result::kCancelled,
                state.callbackThrew ? "cancelled: a callback threw an exception" : "cancelled");
}

// Inside a catch handler at a public call's boundary: what was thrown, as a Status. Memory
// running out is `memoryResult`, the result the room gives when an allocation of its own fails;
// anything else (never thrown by the library itself) is reported the same way.
inline Status CaughtStatus(Result memoryResult) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Status(memoryResult, "out of memory");
  } catch (...) {
    return Status(memoryResult, "internal error");  // short: no allocation
  }
}

}  // namespace quorvex::library
