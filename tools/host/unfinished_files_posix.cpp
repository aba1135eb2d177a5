// POSIX side of the termination watch: the signals are blocked in every
// thread and taken by one watcher thread with sigwait, so the removal runs in
// ordinary code, under the registry's lock, never inside a signal handler.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "tools/host/unfinished_files.h"

namespace quarvel::tools {

struct TerminationWatch::State {
  sigset_t watched;
  sigset_t previous_mask;
  void (*previous_xfsz)(int);
  std::atomic<bool> stopping{false};
  std::thread watcher;
};

TerminationWatch::TerminationWatch() : state_(new State) {
  State& s = *state_;
  s.previous_xfsz = ::signal(SIGXFSZ, SIG_IGN);
  sigemptyset(&s.watched);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s.watched, sig);
  // Blocked before the workers start, so that they inherit the mask.
  pthread_sigmask(SIG_BLOCK, &s.watched, &s.previous_mask);
  s.watcher = std::thread([&s] {
    int sig = 0;
    while (sigwait(&s.watched, &sig) != 0) {
    }
    if (s.stopping.load()) return;
    remove_unfinished_files_and_hold();
    // Ended by the signal itself, as the caller expects (a shell shows 128+N);
    // the default action also makes a second Ctrl-C final.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  });
}

TerminationWatch::~TerminationWatch() {
  state_->stopping.store(true);
  pthread_kill(state_->watcher.native_handle(), SIGHUP);
  state_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
  ::signal(SIGXFSZ, state_->previous_xfsz);
  delete state_;
}

}  // namespace quarvel::tools
