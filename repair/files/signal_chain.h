// A signal handler put in front of the actions already in place, so that
// several places in the program (the engine's removal of temporary files,
// the tool's erasing of its progress bar) each get to run their own work
// when SIGINT, SIGTERM or the like ends the process.
//
// The handler runs its work, puts back the action that was in place before
// it, and raises the same signal again: the signal is blocked while the
// handler runs and arrives as soon as it returns, so an earlier handler
// runs next (and hands it on the same way) and the last in the chain, the
// default action, ends the process as the signal would have. A handler
// installed later runs first. While any handler of a chain runs, all the
// signals it was installed for are blocked, so its work is not cut short by
// another of them. A signal that is ignored when the handler is installed
// stays ignored.
#ifndef QUELVARA_REPAIR_FILES_SIGNAL_CHAIN_H_
#define QUELVARA_REPAIR_FILES_SIGNAL_CHAIN_H_

#include <initializer_list>

namespace quelvara {

// Work a chained handler runs: it must be async-signal-safe. The handler
// keeps errno as it found it.
using SignalWork = void (*)();

// Chains `work` in front of the action of each of `signals` (at most
// kMaxChainedSignals) that is not ignored. Each call installs a handler of
// its own, up to kMaxSignalChains in the process; the caller installs each
// work once. False when no handler is left or there are too many signals.
constexpr int kMaxSignalChains = 4;
constexpr int kMaxChainedSignals = 8;
bool ChainSignalHandler(std::initializer_list<int> signals, SignalWork work);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_SIGNAL_CHAIN_H_
