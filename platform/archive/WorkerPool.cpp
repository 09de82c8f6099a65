#include "platform/archive/WorkerPool.h"

#include <algorithm>
#include <system_error>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/HostFiles.h"

namespace LqsPackage2::ArchiveComponent {
namespace {
constexpr int kMaxThreads = 64;

// Runs the job and sheds what the writer will not read; what its buffers
// held before shedding.
std::size_t RunShedding(Deflater& deflater, DeflateJob& job) {
  deflater.Run(job);
  const std::size_t held = job.out.capacity();
  deflater.Shed(job);
  return held;
}
}  // namespace

int ProcessorsAvailable() { return std::min(ProcessorsAllowed(), kMaxThreads); }

WorkerPool::Impl::Impl(int threads) {
  // One thread gets no worker: jobs then run inside Wait, and the budget stays at its base.
  if (threads <= 1) return;
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
  }
  // Counts the workers that did start: if 8 were asked for and the sixth was refused, 5 add their
  // share.
  budget_ = kBaseBudget + workers_.size() * kBudgetPerWorker;
}

WorkerPool::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a worker about to sleep cannot miss the wake-up. Jobs still queued
    // are not run.
    stop_ = true;
  }
  work_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::Impl::WorkerLoop() {
  Deflater deflater;
  for (;;) {
    DeflateJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stop_ && queue_.empty()) {
        deflater.Rest();
        ++idle_;
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        --idle_;
      }
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
      for (DeflateJob* next = job; next != nullptr; next = next->nextInBatch) next->started = true;
    }
    while (job != nullptr) {
      // Read before the job is done: the writer may reuse it from then on.
      DeflateJob* const next = job->nextInBatch;
      Settle(*job, RunShedding(deflater, *job));
      Finish(*job);
      job = next;
    }
  }
}

void WorkerPool::Impl::Finish(DeflateJob& job) {
  std::atomic_ref<bool>(job.done).store(true);
  // Pairs with Sleep, which marks the job awaited before it looks at it:
  // either it sees the job done, or this sees it awaited. Jobs nobody
  // sleeps for wake nobody.
  if (!std::atomic_ref<bool>(job.awaited).load()) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  done_.notify_all();
}

void WorkerPool::Impl::Sleep(std::unique_lock<std::mutex>& lock, DeflateJob& job) {
  const std::atomic_ref<bool> done(job.done);
  std::atomic_ref<bool>(job.awaited).store(true);
  done_.wait(lock, [&done] { return done.load(); });
}

void WorkerPool::Impl::Submit(const std::vector<DeflateJob*>& jobs) {
  if (workers_.empty() || jobs.empty()) return;
  std::size_t idle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.insert(queue_.end(), jobs.begin(), jobs.end());
    idle = idle_;
  }
  // A busy worker takes the next job without being woken; waking costs the
  // submitting thread a system call, and often its processor, per job.
  if (idle == 0) return;
  if (jobs.size() == 1)
    work_.notify_one();
  else
    work_.notify_all();
}

void WorkerPool::Impl::Wait(DeflateJob& job, Deflater& deflater) {
  const std::atomic_ref<bool> done(job.done);
  if (workers_.empty()) {
    if (!done.load()) {
      Settle(job, RunShedding(deflater, job));
      done.store(true);
    }
    return;
  }
  if (done.load()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // A batch being run is done in order: the writer, faster than one worker
  // on small members, would otherwise catch up with it and be woken for
  // each member. It sleeps until the batch is done, once.
  DeflateJob* last = &job;
  if (job.started)
    while (last->nextInBatch != nullptr) last = last->nextInBatch;
  Sleep(lock, *last);
}

void WorkerPool::Impl::Withdraw(DeflateJob& job) {
  if (workers_.empty()) return;
  const std::atomic_ref<bool> done(job.done);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!job.started) {
    // Only the head of a batch is queued; the rest go with it.
    const auto it = std::find(queue_.begin(), queue_.end(), &job);
    if (it != queue_.end()) queue_.erase(it);
    return;
  }
  if (done.load()) return;
  Sleep(lock, job);
}

void WorkerPool::Impl::Settle(DeflateJob& job, std::size_t held) {
  if (held > job.reserved) {
    const std::size_t over = held - job.reserved;
    std::size_t seen = overdrawn_.load();
    while (seen < over && !overdrawn_.compare_exchange_weak(seen, over)) {
    }
  }
  // What the job shed after its work leaves the budget now, not when the
  // writer gets to it: the jobs waiting their turn hold only their output.
  const std::size_t kept = job.out.capacity();
  if (kept < job.reserved) {
    Release(job.reserved - kept);
    job.reserved = kept;
  }
}

std::size_t WorkerPool::Impl::InFlightBytes() { return inFlightBytes_.load(); }

std::size_t WorkerPool::Impl::Overdrawn() { return overdrawn_.load(); }

bool WorkerPool::Impl::Reserve(std::size_t bytes, bool always) {
  if (always) {
    inFlightBytes_ += bytes;
    return true;
  }
  std::size_t now = inFlightBytes_.load();
  do {
    if (now + bytes > budget_) return false;
  } while (!inFlightBytes_.compare_exchange_weak(now, now + bytes));
  return true;
}

void WorkerPool::Impl::Release(std::size_t bytes) {
  std::size_t now = inFlightBytes_.load();
  while (!inFlightBytes_.compare_exchange_weak(now, now - std::min(bytes, now))) {
  }
}

std::shared_ptr<WorkerPool> WorkerPool::Create(std::int32_t threads) {
  if (threads < 0)
    RaisePlatformError(PlatformError::InvalidArgument, "ArchiveComponent.WorkerPool.Create",
                       std::to_string(threads) + " threads");
  return std::shared_ptr<WorkerPool>(new WorkerPool(threads == 0 ? ProcessorsAvailable()
                                                                 : std::min(threads, kMaxThreads)));
}

// `threads_` keeps the number asked for, even when fewer workers run.
WorkerPool::WorkerPool(std::int32_t threads)
    : threads_(threads), impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() = default;

std::int32_t WorkerPool::Threads() const { return threads_; }

}  // namespace LqsPackage2::ArchiveComponent
