// The registry of interrupt.h. Every slot is claimed and released with compare-and-swap on one
// word holding its kind and a generation count, so a slot freed and taken again between a reader's
// look and its swap is never mistaken for the one it looked at, and the handler reads a name only
// from a slot it claimed itself.
//
// Interrupts and creation: an interrupt that comes while a creation holds a reservation (the file
// may exist but is not registered yet) is put off: the handler marks the process interrupted and
// returns, and the creation, once its slot is registered or freed, finishes the interrupt itself.
// A reservation made after the mark sees it and finishes the interrupt before creating anything.
#include "platform/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quorvex::platform {
namespace {

// Enough for the writer's archive and its spilled entries and one file per extraction job.
constexpr int kSlots = 256;
constexpr size_t kNameUnits = 4096;

enum Kind : uint32_t { kFree, kPending, kReady, kClaimed };
constexpr uint32_t kKindMask = 3;
constexpr uint32_t kGeneration = 4;

struct Slot {
  std::atomic<uint32_t> word{kFree};
  int folder = kCurrentFolder;
  uint64_t digest = 0;
  NativeChar name[kNameUnits] = {};
};

Slot slots[kSlots];
std::atomic<int> slotsUsed{0};  // no slot at or past this was ever taken
std::atomic<bool> installed{false};
std::atomic<bool> interrupted{false};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

uint32_t KindOf(uint32_t word) {
  return word & kKindMask;
}
uint32_t Next(uint32_t word, Kind kind) {
  return ((word & ~kKindMask) + kGeneration) | kind;
}

// FNV-1a over the name's units, and its length; none when it does not fit a slot.
bool Measure(const NativeChar* name, uint64_t& digest) {
  digest = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < kNameUnits; ++i) {
    if (name[i] == 0) return true;
    digest = (digest ^ static_cast<uint64_t>(name[i])) * 0x100000001B3ull;
  }
  return false;
}

bool SameName(const NativeChar* a, const NativeChar* b) {
  for (size_t i = 0;; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
}

bool AnyPending() {
  const int used = slotsUsed.load();
  for (int i = 0; i < used; ++i)
    if (KindOf(slots[i].word.load()) == kPending) return true;
  return false;
}

void RemoveNow(const Slot& slot) {
#ifdef _WIN32
  ::DeleteFileW(slot.name);
#else
  ::unlinkat(slot.folder, slot.name, 0);
#endif
}

// Removes every registered file and ends the process. Async-signal-safe.
[[noreturn]] void Sweep() {
  const int used = slotsUsed.load();
  for (int i = 0; i < used; ++i) {
    uint32_t word = slots[i].word.load();
    if (KindOf(word) == kReady && slots[i].word.compare_exchange_strong(word, Next(word, kClaimed)))
      RemoveNow(slots[i]);
  }
  ::_exit(kInterruptedExit);
}

// Ends an interrupt that was put off, outside any handler: the creations still going on in other
// threads register their files within moments, and then everything goes.
[[noreturn]] void FinishInterrupt() {
  while (AnyPending()) {
#ifdef _WIN32
    ::Sleep(0);
#else
    ::usleep(100);
#endif
  }
  Sweep();
}

}  // namespace

InterruptRemoval::InterruptRemoval(int folder, const NativeChar* name) {
  uint64_t digest = 0;
  if (!installed.load(std::memory_order_relaxed) || !Measure(name, digest)) return;
  for (int i = 0; i < kSlots; ++i) {
    uint32_t word = slots[i].word.load();
    if (KindOf(word) != kFree || !slots[i].word.compare_exchange_strong(word, Next(word, kPending)))
      continue;
    int used = slotsUsed.load();
    while (used <= i && !slotsUsed.compare_exchange_weak(used, i + 1)) {
    }
    if (interrupted.load()) {
      slots[i].word.store(Next(word, kFree));
      FinishInterrupt();
    }
    Slot& slot = slots[i];
    slot.folder = folder;
    slot.digest = digest;
    for (size_t unit = 0;; ++unit) {
      slot.name[unit] = name[unit];
      if (name[unit] == 0) break;
    }
    slot_ = i;
    return;
  }
}

void InterruptRemoval::Created() {
  if (slot_ < 0) return;
  std::atomic<uint32_t>& word = slots[slot_].word;
  word.store(Next(word.load(), kReady));
  slot_ = -1;
  if (interrupted.load()) FinishInterrupt();
}

InterruptRemoval::~InterruptRemoval() {
  if (slot_ < 0) return;
  std::atomic<uint32_t>& word = slots[slot_].word;
  word.store(Next(word.load(), kFree));
  if (interrupted.load()) FinishInterrupt();
}

void UnregisterRemoval(int folder, const NativeChar* name) {
  uint64_t digest = 0;
  if (!installed.load(std::memory_order_relaxed) || !Measure(name, digest)) return;
  const int used = slotsUsed.load();
  for (int i = 0; i < used; ++i) {
    Slot& slot = slots[i];
    uint32_t word = slot.word.load();
    if (KindOf(word) != kReady || slot.folder != folder || slot.digest != digest ||
        !SameName(slot.name, name)) {
      continue;
    }
    // Fails only where the handler claimed the slot meanwhile (then it removes the file) or the
    // slot changed hands (then it was not this registration).
    if (slot.word.compare_exchange_strong(word, Next(word, kFree))) return;
  }
}

#ifdef _WIN32

namespace {
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The routine runs on a thread of its own, never inside a creation: it may wait.
  interrupted.store(true);
  FinishInterrupt();
}
}  // namespace

void InstallInterruptHandlers() {
  if (installed.exchange(true)) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

#else

namespace {
void OnSignal(int) {
  interrupted.store(true);
  if (!AnyPending()) Sweep();
}
}  // namespace

void InstallInterruptHandlers() {
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // a put-off interrupt returns to calls that should go on
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const int signal : signals)
    sigaddset(&action.sa_mask, signal);
  for (const int signal : signals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

#endif

}  // namespace quorvex::platform
