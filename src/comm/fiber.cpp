/*
 * Chooses, wherever code has to wait, between suspending the current fiber and blocking the
 * thread. A thread-local pointer holds the scheduler installed on the thread, and sleeping,
 * blocking work and the mutex all ask it whether a fiber is running. To be woken by another party,
 * a fiber takes a ticket, passes it on and suspends; that party calls Wake with it.
 */
#include "comm/fiber.h"

#include <exception>
#include <memory>
#include <thread>

namespace cm {
namespace {
thread_local FiberScheduler* t_scheduler = nullptr;
}  // namespace

void SetThreadFiberScheduler(FiberScheduler* scheduler) {
  t_scheduler = scheduler;
}

FiberScheduler* ThreadFiberScheduler() {
  return t_scheduler;
}

FiberScheduler* RunningFiberScheduler() {
  return t_scheduler && t_scheduler->InFiber() ? t_scheduler : nullptr;
}

void SleepFor(std::chrono::milliseconds duration) {
  if (FiberScheduler* scheduler = RunningFiberScheduler()) {
    scheduler->Suspend(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

namespace {
std::mutex g_poster_mutex;
std::shared_ptr<const BlockingPoster> g_poster;
}  // namespace

void SetBlockingPoster(BlockingPoster poster) {
  std::lock_guard lock(g_poster_mutex);
  g_poster = poster ? std::make_shared<const BlockingPoster>(std::move(poster)) : nullptr;
}

void RunBlocking(const std::function<void()>& work) {
  FiberScheduler* scheduler = RunningFiberScheduler();
  // The shared copy keeps the poster alive through the call below, even if SetBlockingPoster
  // replaces it meanwhile.
  std::shared_ptr<const BlockingPoster> poster;
  if (scheduler) {
    std::lock_guard lock(g_poster_mutex);
    poster = g_poster;
  }
  if (!poster) return work();
  // Taken before posting, because the job may call Wake before this fiber reaches Suspend.
  const FiberScheduler::Ticket ticket = scheduler->NextTicket();
  std::exception_ptr failure;
  // The fiber's frame outlives the job: the fiber resumes only after the job has woken it.
  (*poster)([&work, &failure, ticket] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    ticket.scheduler->Wake(ticket.id);
  });
  scheduler->Suspend(std::chrono::milliseconds(-1));
  if (failure) std::rethrow_exception(failure);
}

void FiberMutex::lock() {
  std::unique_lock lock(state_);
  if (!locked_) {
    locked_ = true;
    return;
  }
  if (FiberScheduler* scheduler = RunningFiberScheduler()) {
    waiters_.push_back({scheduler->NextTicket(), nullptr});
    // Suspending with state_ held would stall this thread's other fibers and the unlock that must
    // wake us.
    lock.unlock();
    // The unlocking side hands the mutex over before it wakes us.
    scheduler->Suspend(std::chrono::milliseconds(-1));
    return;
  }
  bool granted = false;
  waiters_.push_back({{}, &granted});
  granted_.wait(lock, [&] { return granted; });
}

void FiberMutex::unlock() {
  std::unique_lock lock(state_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Waiter next = waiters_.front();
  waiters_.pop_front();
  // The mutex stays locked: it passes to the first waiter.
  if (next.granted) {
    *next.granted = true;
    // Plain waiters share one condition variable, so notify_one could wake a thread whose flag is
    // still false.
    granted_.notify_all();
    return;
  }
  lock.unlock();
  next.ticket.scheduler->Wake(next.ticket.id);
}

}  // namespace cm
