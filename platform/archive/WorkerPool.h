#pragma once
// Internal: not installed; only the archive component's own files include it.
// The threads behind ArchiveComponent::WorkerPool: a queue of deflate jobs
// that every archive written with the pool feeds, in the order it needs
// them, and a budget of bytes in flight shared by all of them, so that
// archives written side by side together stay within one bound of memory.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/archive/Deflate.h"
#include "src/external/ArchiveComponent.h"

namespace LqsPackage2::ArchiveComponent {

// The processors this process may run on (its affinity mask), not the
// machine's count: a pinned process would only crowd its own.
int ProcessorsAvailable();

struct WorkerPool::Impl {
  // Bytes (input and output) the archives of one pool may have in flight
  // together: a base, and for each worker room for about half of the
  // largest whole member's input and output, so that the workers stay busy
  // on large members while the writer waits for the oldest one. A writer
  // with nothing in flight may always submit one job more.
  static constexpr std::size_t kBudgetPerWorker = kWholeMemberBytes;
  static constexpr std::size_t kBaseBudget = 16 << 20;

  // `threads` workers (fewer when the system refuses more; none: every
  // job runs on the thread that waits for it).
  explicit Impl(int threads);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::size_t Workers() const { return workers_.size(); }

  // Queues the jobs for the workers, waking them once for all. A job may
  // head a batch (DeflateJob::nextInBatch): one worker runs the batch in
  // order, and each of its jobs is done as soon as it is run.
  void Submit(const std::vector<DeflateJob*>& jobs);
  // Until the job is done; with no workers it is run here, on `deflater`.
  void Wait(DeflateJob& job, Deflater& deflater);
  // Takes back a job not yet started (with the batch it heads), or waits
  // until it is done. The jobs of a batch are withdrawn head first.
  void Withdraw(DeflateJob& job);

  bool Reserve(std::size_t bytes, bool always);
  void Release(std::size_t bytes);

  // Bytes counted against the budget now.
  std::size_t InFlightBytes();
  // The most that a finished job's buffers held beyond what was reserved
  // for it (0: the budget counted every byte of them).
  std::size_t Overdrawn();

 private:
  void WorkerLoop();
  // Once the job has shed what it no longer needs; `held`: what its
  // buffers held before that.
  void Settle(DeflateJob& job, std::size_t held);
  // Marks the job done and wakes the threads waiting for it.
  void Finish(DeflateJob& job);
  // Under the lock: sleeps until `job` is done.
  void Sleep(std::unique_lock<std::mutex>& lock, DeflateJob& job);

  // The queue, and the waits for jobs to start or end. The budget and the
  // jobs' done marks are atomics: the writing thread reserves, releases and
  // looks at jobs once or more per member, which must not queue it behind
  // the workers on this lock.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<DeflateJob*> queue_;
  std::size_t idle_ = 0;  // workers waiting for a job to start
  std::atomic<std::size_t> inFlightBytes_{0};
  std::size_t budget_ = kBaseBudget;
  std::atomic<std::size_t> overdrawn_{0};
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace LqsPackage2::ArchiveComponent
