#include "http/fiber_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace cm::http {

namespace ctx = boost::context;
namespace net = boost::asio;

// Stacks with a guard page, kept for reuse: mapping a fresh one per request costs system calls
// and page faults.
struct FiberRunner::StackPool {
  explicit StackPool(std::size_t bytes) : allocator(bytes) {}
  ~StackPool() {
    for (auto& stack : free) allocator.deallocate(stack);
  }
  ctx::protected_fixedsize_stack allocator;
  std::vector<ctx::stack_context> free;
  static constexpr std::size_t kKept = 256;
};

namespace {
// The allocator a fiber is created with; it hands back its stack to the pool on exit.
class PooledStack {
 public:
  explicit PooledStack(ctx::protected_fixedsize_stack& allocator,
                       std::vector<ctx::stack_context>& free, std::size_t kept)
      : allocator_(&allocator), free_(&free), kept_(kept) {}
  ctx::stack_context allocate() {
    if (!free_->empty()) {
      ctx::stack_context stack = free_->back();
      free_->pop_back();
      return stack;
    }
    return allocator_->allocate();
  }
  void deallocate(ctx::stack_context& stack) noexcept {
    if (free_->size() < kept_) {
      free_->push_back(stack);
      return;
    }
    allocator_->deallocate(stack);
  }

 private:
  ctx::protected_fixedsize_stack* allocator_;
  std::vector<ctx::stack_context>* free_;
  std::size_t kept_;
};
}  // namespace

struct FiberRunner::Task {
  std::function<void()> body;
  ctx::fiber self;    // the suspended fiber, resumed by Switch
  ctx::fiber caller;  // inside the fiber: the loop to go back to
  std::uint64_t ticket = 0;
  bool woken = false;
};

// The runner's live watches, shared with them: a watch may end after its runner (a pooled
// connection outlives the server's threads), and then only lets go of its socket.
struct FiberRunner::Watches {
  std::mutex mutex;
  std::unordered_set<Watch*> live;
};

// A socket registered with the loop's reactor for as long as it is watched. One read operation
// of ours stays queued on it for that whole time: the reactor hands it every readiness edge, so
// a wait changes nothing in the registration (Asio's own wait on a descriptor re-arms it with a
// system call each time). The registration is edge-triggered, which is sound here: the
// client library asks to wait only after a read found nothing, so whatever arrives after that is
// a new edge. An edge seen while no fiber waits is kept: the next wait returns at once and the
// library reads again (at worst finding nothing and asking again). Waits for writing, which the
// library needs only while the socket's send buffer is full, go through a duplicate descriptor.
class FiberRunner::Watch final : public SocketWatch {
 public:
  Watch(FiberRunner& runner, int fd)
      : runner_(&runner),
        watches_(runner.watches_),
        reactor_(&net::use_service<net::detail::epoll_reactor>(runner.ioc_)),
        fd_(fd),
        readable_op_(this) {}
  ~Watch() override {
    std::lock_guard lock(watches_->mutex);
    if (runner_.load(std::memory_order_relaxed)) {
      watches_->live.erase(this);
      Let();
    }
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // False when the reactor cannot watch the descriptor (then the watch must not be used).
  bool Register() {
    if (reactor_->register_internal_descriptor(net::detail::epoll_reactor::read_op, fd_, data_,
                                               &readable_op_) == 0)
      return true;
    Let();
    return false;
  }

  bool WatchedBy(const FiberScheduler* scheduler) const override {
    return runner_.load(std::memory_order_acquire) == scheduler;
  }

  int Wait(int poll_events, int timeout_ms) override {
    FiberRunner& runner = *runner_.load(std::memory_order_relaxed);
    if (poll_events & POLLOUT) return runner.WaitOnCopy(fd_, poll_events, timeout_ms);
    if (!(poll_events & POLLIN)) return 0;
    if (!readable_) {
      task_ = runner.current_;
      expired_ = false;
      if (timeout_ms >= 0) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        runner.AddTimed(this);
      }
      while (!readable_ && !expired_) {
        parked_ = true;
        runner.Park();
      }
      if (timeout_ms >= 0) runner.RemoveTimed(this);
    }
    if (!readable_) return 0;
    readable_ = false;
    return POLLIN;
  }

  // Called by the sweep once the deadline has passed: the waiting fiber goes on with nothing.
  void Expire(std::chrono::steady_clock::time_point now) {
    if (expired_ || now < deadline_) return;
    expired_ = true;
    Resume();
  }

  // The runner ends: the socket is no longer watched (called with the watches' mutex held).
  void Detach() {
    Let();
    runner_.store(nullptr, std::memory_order_release);
  }

  Watch* prev = nullptr;  // in the runner's list of timed waits
  Watch* next = nullptr;

 private:
  // Queued for the registration's life: never done, it only notes each edge.
  struct ReadableOp final : net::detail::reactor_op {
    explicit ReadableOp(Watch* watch)
        : reactor_op(boost::system::error_code(), &Perform, &Complete), watch(watch) {}
    // Runs inside the reactor, with the descriptor's lock held, on the loop's thread.
    static status Perform(reactor_op* base) {
      Watch* watch = static_cast<ReadableOp*>(base)->watch;
      watch->readable_ = true;
      watch->Resume();
      return not_done;
    }
    // Only ever destroyed (the registration ends), never completed.
    static void Complete(void*, net::detail::scheduler_operation*, const boost::system::error_code&,
                         std::size_t) {}
    Watch* watch;
  };

  // Resumes the waiting fiber from the loop's queue (not from inside the reactor or the sweep),
  // once however many edges come first.
  void Resume() {
    if (!parked_ || resume_posted_) return;
    resume_posted_ = true;
    FiberRunner* runner = runner_.load(std::memory_order_relaxed);
    net::post(runner->ioc_, [this, runner] {
      resume_posted_ = false;
      if (!parked_) return;
      parked_ = false;
      runner->Switch(task_);
    });
  }

  // Ends the registration without closing the socket: the connection closes it.
  void Let() {
    if (!data_) return;
    reactor_->deregister_internal_descriptor(fd_, data_);
    reactor_->cleanup_descriptor_data(data_);
  }

  std::atomic<FiberRunner*> runner_;
  std::shared_ptr<Watches> watches_;
  net::detail::epoll_reactor* reactor_;
  int fd_;
  net::detail::epoll_reactor::per_descriptor_data data_ = nullptr;
  ReadableOp readable_op_;
  Task* task_ = nullptr;
  bool readable_ = false;  // an edge not yet handed to a wait
  bool parked_ = false;
  bool resume_posted_ = false;
  bool expired_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

FiberRunner::FiberRunner(net::io_context& ioc, std::size_t stack_bytes)
    : ioc_(ioc),
      stacks_(std::make_unique<StackPool>(stack_bytes)),
      watches_(std::make_shared<Watches>()),
      sweep_timer_(ioc) {}

FiberRunner::~FiberRunner() {
  {
    std::lock_guard lock(watches_->mutex);
    for (Watch* watch : watches_->live) watch->Detach();
    watches_->live.clear();
  }
  // Fibers still suspended are unwound by their destructors before the stacks go.
  suspended_.clear();
  tasks_.clear();
}

void FiberRunner::Spawn(std::function<void()> body) {
  auto task = std::make_unique<Task>();
  task->body = std::move(body);
  Task* raw = task.get();
  tasks_.emplace(raw, std::move(task));
  if (current_) {
    net::post(ioc_, [this, raw] { Start(raw); });
    return;
  }
  Start(raw);
}

void FiberRunner::Start(Task* task) {
  task->self = ctx::fiber(std::allocator_arg,
                          PooledStack(stacks_->allocator, stacks_->free, StackPool::kKept),
                          [this, task](ctx::fiber&& caller) {
                            task->caller = std::move(caller);
                            try {
                              task->body();
                            } catch (const std::exception& e) {
                              spdlog::error("http: request fiber failed: {}", e.what());
                            }
                            task->body = nullptr;
                            return std::move(task->caller);
                          });
  Switch(task);
}

void FiberRunner::Switch(Task* task) {
  current_ = task;
  task->self = std::move(task->self).resume();
  current_ = nullptr;
  if (!task->self) tasks_.erase(task);  // the fiber has ended
}

void FiberRunner::Park() {
  Task* task = current_;
  task->caller = std::move(task->caller).resume();
}

FiberScheduler::Ticket FiberRunner::NextTicket() {
  current_->ticket = next_id_++;
  return {this, current_->ticket};
}

bool FiberRunner::Suspend(std::chrono::milliseconds timeout) {
  Task* task = current_;
  if (task->ticket == 0) task->ticket = next_id_++;
  const std::uint64_t id = task->ticket;
  suspended_.emplace(id, task);
  task->woken = false;
  // Nothing else may keep the loop running meanwhile (a lock's holder on another thread).
  auto work = net::make_work_guard(ioc_);
  std::optional<net::steady_timer> timer;
  if (timeout.count() >= 0) {
    timer.emplace(ioc_, timeout);
    timer->async_wait([this, id](const boost::system::error_code& ec) {
      if (ec) return;
      auto it = suspended_.find(id);
      if (it == suspended_.end()) return;
      Task* waiting = it->second;
      suspended_.erase(it);
      Switch(waiting);
    });
  }
  Park();
  task->ticket = 0;
  if (timer) timer->cancel();  // its handler finds the ticket gone
  return task->woken;
}

void FiberRunner::Wake(std::uint64_t id) {
  net::post(ioc_, [this, id] { WakeNow(id); });
}

void FiberRunner::WakeNow(std::uint64_t id) {
  if (current_ && handing_over_) return Wake(id);
  auto it = suspended_.find(id);
  if (it == suspended_.end()) return;
  Task* task = it->second;
  suspended_.erase(it);
  task->woken = true;
  // Called from a fiber, the woken one runs on its own stack and parks back into the caller.
  Task* const resumer = current_;
  handing_over_ = resumer != nullptr;
  Switch(task);
  handing_over_ = false;
  current_ = resumer;
}

int FiberRunner::WaitSocket(int fd, int poll_events, int timeout_ms) {
  // A watch for this one wait (a connection that is still being opened has none of its own).
  if (std::unique_ptr<SocketWatch> watch = WatchSocket(fd))
    return watch->Wait(poll_events, timeout_ms);
  return PollOnce(fd, poll_events, timeout_ms);
}

int FiberRunner::PollOnce(int fd, int poll_events, int timeout_ms) {
  // Not a descriptor the loop can watch: wait the plain way.
  pollfd pfd{fd, static_cast<short>(poll_events), 0};
  return ::poll(&pfd, 1, timeout_ms) > 0 ? pfd.revents : 0;
}

int FiberRunner::WaitOnCopy(int fd, int poll_events, int timeout_ms) {
  // A descriptor of its own: the socket itself is registered already.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return PollOnce(fd, poll_events, timeout_ms);
  boost::system::error_code ec;
  net::posix::stream_descriptor socket(ioc_);
  socket.assign(copy, ec);
  if (ec) {
    ::close(copy);
    return PollOnce(fd, poll_events, timeout_ms);
  }
  Task* const task = current_;
  int ready = 0;
  int pending = 0;
  bool parked = false;
  bool finished = false;
  std::optional<net::steady_timer> timer;
  // The first completion ends the others; the fiber goes on once every handler has run, as
  // they refer to this frame.
  auto finish = [&] {
    --pending;
    if (!finished) {
      finished = true;
      boost::system::error_code ignored;
      socket.cancel(ignored);
      if (timer) timer->cancel();
    }
    if (parked && pending == 0) {
      parked = false;
      Switch(task);
    }
  };
  auto on_wait = [&](int event) {
    return [&, event](const boost::system::error_code& error) {
      if (error != net::error::operation_aborted) ready |= error ? POLLERR : event;
      finish();
    };
  };
  if (poll_events & POLLIN) {
    ++pending;
    socket.async_wait(net::posix::stream_descriptor::wait_read, on_wait(POLLIN));
  }
  if (poll_events & POLLOUT) {
    ++pending;
    socket.async_wait(net::posix::stream_descriptor::wait_write, on_wait(POLLOUT));
  }
  if (pending > 0 && timeout_ms >= 0) {
    ++pending;
    timer.emplace(ioc_, std::chrono::milliseconds(timeout_ms));
    timer->async_wait([&](const boost::system::error_code&) { finish(); });
  }
  while (pending > 0) {
    parked = true;
    Park();
  }
  return ready;
}

void FiberRunner::Post(std::function<void()> fn) {
  net::post(ioc_, std::move(fn));
}

std::unique_ptr<SocketWatch> FiberRunner::WatchSocket(int fd) {
  auto watch = std::make_unique<Watch>(*this, fd);
  if (!watch->Register()) return nullptr;
  std::lock_guard lock(watches_->mutex);
  watches_->live.insert(watch.get());
  return watch;
}

namespace {
// How often waits with a time-out are checked; the client library's time-outs are seconds.
constexpr std::chrono::milliseconds kSweepEvery(100);
}  // namespace

void FiberRunner::AddTimed(Watch* watch) {
  watch->prev = nullptr;
  watch->next = timed_;
  if (timed_) timed_->prev = watch;
  timed_ = watch;
  if (!sweeping_) ArmSweep();
}

// The timer runs on while timed waits come and go, and stops at a sweep that finds none: a wait
// costs no timer operation of its own (a loop may end up to one period late).
void FiberRunner::ArmSweep() {
  sweeping_ = true;
  sweep_timer_.expires_after(kSweepEvery);
  sweep_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) return Sweep();
    sweeping_ = false;
  });
}

void FiberRunner::RemoveTimed(Watch* watch) {
  if (watch->prev)
    watch->prev->next = watch->next;
  else
    timed_ = watch->next;
  if (watch->next) watch->next->prev = watch->prev;
  watch->prev = watch->next = nullptr;
}

void FiberRunner::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (Watch* watch = timed_; watch; watch = watch->next) watch->Expire(now);
  if (timed_)
    ArmSweep();
  else
    sweeping_ = false;
}

}  // namespace cm::http
