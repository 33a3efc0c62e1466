// TFlagGuard: sets a flag for the lifetime of a scope, so that code it calls
// can tell it is running inside that scope (a re-entrant call, a callback
// that must not act) and the flag falls back however the scope is left.
#pragma once

namespace vl {

// Invariant: the flag is true from construction to destruction.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

}  // namespace vl
