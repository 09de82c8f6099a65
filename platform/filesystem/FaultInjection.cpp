/*
 * Holds the process-wide plan and results of an injected failure. Arm lowers the flag, fills the
 * atomics and raises the flag last, so a Check that finds it down makes the real call uncounted.
 * CheckArmed then numbers each matching call and picks the errno.
 */
#include "platform/filesystem/FaultInjection.h"

namespace LqsPackage2::FaultInjection {
namespace Detail {
std::atomic<bool> armed{false};
}
namespace {

std::atomic<std::uint64_t> target{0};
std::atomic<std::uint64_t> seen{0};
std::atomic<unsigned> kindsArmed{0};
std::atomic<unsigned> kindsSeen{0};
std::atomic<unsigned> firedKind{0};
std::atomic<int> forcedError{0};
std::atomic<bool> persists{false};

int DefaultError(Kind kind) {
  switch (kind) {
    case kWrite:
    case kFlush:
    case kCreate: return ENOSPC;
    case kRename:
    case kDelete: return EACCES;
    case kCopy: return EIO;
    default: return EIO;
  }
}

}  // namespace

void Arm(std::uint64_t n, unsigned kinds, int error, bool persistent) {
  Detail::armed.store(false);
  target.store(n);
  seen.store(0);
  kindsArmed.store(kinds);
  kindsSeen.store(0);
  firedKind.store(0);
  forcedError.store(error);
  persists.store(persistent);
  Detail::armed.store(true);
}

void Disarm() { Detail::armed.store(false); }

bool Fired() { return firedKind.load() != 0; }
unsigned FiredKind() { return firedKind.load(); }
std::uint64_t Count() { return seen.load(); }
unsigned KindsSeen() { return kindsSeen.load(); }

std::string KindName(unsigned kind) {
  switch (kind) {
    case kWrite: return "write";
    case kFlush: return "flush";
    case kRename: return "rename";
    case kCopy: return "copy";
    case kDelete: return "delete";
    case kCreate: return "create";
    default: return {};
  }
}

int CheckArmed(Kind kind) {
  if ((kindsArmed.load(std::memory_order_relaxed) & kind) == 0) return 0;
  kindsSeen.fetch_or(kind, std::memory_order_relaxed);
  // Exactly one operation takes the armed number, whichever thread it runs on.
  const std::uint64_t number = seen.fetch_add(1) + 1;
  // With n = 3, calls 1 and 2 pass here; with n = 0 nothing fails, as numbering starts at 1.
  if (number < target.load()) return 0;
  if (number == target.load()) {
    firedKind.store(kind);
  } else if (!persists.load() || firedKind.load() != kind) {
    // Past the target only a persistent fault continues, and only for the kind that fired: after a
    // failed write, renames still succeed.
    return 0;
  }
  const int error = forcedError.load();
  // Must not be 0 here, since the wrappers take 0 as leave to make the call.
  return error != 0 ? error : DefaultError(kind);
}

}  // namespace LqsPackage2::FaultInjection
