#include "repair/files/signal_chain.h"

#include <signal.h>

#include <cerrno>
#include <mutex>

namespace quelvara {
namespace {

// One chained handler: filled in before its handler is installed, read
// only by the handler afterwards.
struct Chain {
  SignalWork work = nullptr;
  int signals[kMaxChainedSignals] = {};
  int signalCount = 0;
  struct sigaction previous[kMaxChainedSignals];
};

Chain chains[kMaxSignalChains];
int chainsUsed = 0;
std::mutex chainsLock;

void RunChain(const Chain& chain, int signal) {
  const int saved = errno;
  chain.work();
  // The action that was in place before, then the same signal again: it is
  // blocked while this handler runs and arrives as soon as it returns.
  for (int i = 0; i < chain.signalCount; ++i) {
    if (chain.signals[i] == signal) ::sigaction(signal, &chain.previous[i], nullptr);
  }
  ::raise(signal);
  errno = saved;
}

// A handler of its own for each chain, since a handler is told only the
// signal.
extern "C" void RunChain0(int signal) { RunChain(chains[0], signal); }
extern "C" void RunChain1(int signal) { RunChain(chains[1], signal); }
extern "C" void RunChain2(int signal) { RunChain(chains[2], signal); }
extern "C" void RunChain3(int signal) { RunChain(chains[3], signal); }
void (*const kHandlers[kMaxSignalChains])(int) = {RunChain0, RunChain1, RunChain2, RunChain3};

}  // namespace

bool ChainSignalHandler(std::initializer_list<int> signals, SignalWork work) {
  if (signals.size() > static_cast<std::size_t>(kMaxChainedSignals)) return false;
  int index;
  {
    const std::lock_guard<std::mutex> lock(chainsLock);
    if (chainsUsed == kMaxSignalChains) return false;
    index = chainsUsed++;
  }
  Chain& chain = chains[index];
  chain.work = work;
  for (const int signal : signals) chain.signals[chain.signalCount++] = signal;
  for (int i = 0; i < chain.signalCount; ++i) {
    if (::sigaction(chain.signals[i], nullptr, &chain.previous[i]) != 0) continue;
    // An ignored signal (nohup, or a shell's background job) stays ignored.
    if (chain.previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = kHandlers[index];
    sigemptyset(&action.sa_mask);
    for (const int other : signals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(chain.signals[i], &action, nullptr);
  }
  return true;
}

}  // namespace quelvara
