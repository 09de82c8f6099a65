/*
 * Runs deflate jobs on worker threads and counts the bytes they hold against a shared budget.
 * Submit queues jobs, WorkerLoop takes them from the front, compresses outside the lock and marks
 * them done, and Wait or Withdraw sleeps until then. One mutex guards the queue, the counters and,
 * while there are workers, the jobs' started and done flags.
 */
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
  const std::size_t held = job.in.capacity() + job.out.capacity();
  Deflater::Shed(job);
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
        // Submit reads this under the same lock; a worker not counted here looks at the queue
        // again before it sleeps.
        ++idle_;
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        --idle_;
      }
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
      // Marked in the same locked step as the removal, so Withdraw finds a job either queued or
      // started.
      job->started = true;
    }
    const std::size_t held = RunShedding(deflater, *job);
    bool notify = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Once the lock is released a waiter may destroy the job, so it is not touched after this
      // block.
      job->done = true;
      Settle(*job, held);
      notify = waiting_ > 0;
    }
    if (notify) done_.notify_all();
  }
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
  if (workers_.empty()) {
    if (!job.done) {
      const std::size_t held = RunShedding(deflater, job);
      job.done = true;
      std::lock_guard<std::mutex> lock(mutex_);
      Settle(job, held);
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.done) return;
  ++waiting_;
  done_.wait(lock, [&job] { return job.done; });
  --waiting_;
}

// On return no worker holds the job, so its owner may free it.
void WorkerPool::Impl::Withdraw(DeflateJob& job) {
  if (workers_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!job.started) {
    const auto it = std::find(queue_.begin(), queue_.end(), &job);
    if (it != queue_.end()) queue_.erase(it);
    return;
  }
  if (job.done) return;
  ++waiting_;
  done_.wait(lock, [&job] { return job.done; });
  --waiting_;
}

// With 100 reserved, 120 held and 40 kept, the overdraft is at least 20, 60 bytes leave the budget
// and 40 stay reserved for the owner to release.
void WorkerPool::Impl::Settle(DeflateJob& job, std::size_t held) {
  if (held > job.reserved) overdrawn_ = std::max(overdrawn_, held - job.reserved);
  // What the job shed after its work leaves the budget now, not when the
  // writer gets to it: the jobs waiting their turn hold only their output.
  const std::size_t kept = job.in.capacity() + job.out.capacity();
  if (kept < job.reserved) {
    inFlightBytes_ -= std::min(job.reserved - kept, inFlightBytes_);
    job.reserved = kept;
  }
}

std::size_t WorkerPool::Impl::InFlightBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFlightBytes_;
}

std::size_t WorkerPool::Impl::Overdrawn() {
  std::lock_guard<std::mutex> lock(mutex_);
  return overdrawn_;
}

bool WorkerPool::Impl::Reserve(std::size_t bytes, bool always) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refusal changes nothing; `always` may take the count past the budget.
  if (!always && inFlightBytes_ + bytes > budget_) return false;
  inFlightBytes_ += bytes;
  return true;
}

void WorkerPool::Impl::Release(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  inFlightBytes_ -= std::min(bytes, inFlightBytes_);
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
