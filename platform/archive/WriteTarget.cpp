/*
 * Gathers the bytes libzip writes in one contiguous window of memory and puts them at their file
 * offsets with positioned writes. Requests enter through Callback, which hands them to
 * Target::Call on the object passed as state. A write has to be begun first, since that opens the
 * temporary file; writes and seeks then move a logical position, and a commit empties the window,
 * closes the file and renames it over the destination. Begin, rollback, remove and destruction
 * share one cleanup.
 */
#include "platform/archive/WriteTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/filesystem/FaultInjection.h"

namespace LqsPackage2::ArchiveComponent {

namespace {

// Written out once this much has gathered; far above a small member and its
// headers, so the seek back to a header nearly always lands in memory.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

class Target {
 public:
  Target(std::string host, std::optional<mode_t> keepMode)
      : host_(std::move(host)), keepMode_(keepMode) {
    zip_error_init(&error_);
  }
  ~Target() {
    Discard();
    zip_error_fini(&error_);
  }

  zip_int64_t Call(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_BEGIN_WRITE:
        return Begin();
      case ZIP_SOURCE_WRITE:
        return Write(data, length);
      case ZIP_SOURCE_SEEK_WRITE: {
        // The offset is checked against size_, so a seek can reach the end of what was written but
        // not pass it. On failure position_ stays as it was.
        const zip_int64_t to = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(position_), static_cast<zip_uint64_t>(size_), data, length,
            &error_);
        if (to < 0) return -1;
        position_ = to;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return position_;
      case ZIP_SOURCE_COMMIT_WRITE:
        return Commit();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        Discard();
        return 0;
      case ZIP_SOURCE_REMOVE:
        Discard();
        if (FaultInjection::Unlink(host_.c_str()) != 0 && errno != ENOENT) return Fail(ZIP_ER_REMOVE, errno);
        return 0;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_READ:
        return 0;  // an empty archive: libzip starts a new one
      case ZIP_SOURCE_SEEK:
        return zip_source_seek_compute_offset(0, 0, data, length, &error_) < 0 ? -1 : 0;
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL, 0);
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = 0;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

 private:
  // Returns the -1 that tells libzip a request failed; libzip then fetches the stored pair of
  // codes with ZIP_SOURCE_ERROR.
  zip_int64_t Fail(int zipError, int systemError) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
  }

  zip_int64_t Begin() {
    Discard();
    // A name of its own beside the archive; created with the mode a new
    // file gets (the umask applies), as the archive would be.
    static std::atomic<std::uint64_t> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // The mask cuts the tag to 48 bits, twelve hex digits: the low 20 come from the counter, the
      // 28 above them from the random number. Random 1 and counter 5 give ".000000100005".
      const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 20) ^
                                counter.fetch_add(1, std::memory_order_relaxed);
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(tag & 0xffffffffffffULL));
      std::string candidate = host_ + suffix;
      const int fd = FaultInjection::OpenNew(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        // The umask does not apply to fchmod, so the kept bits are set exactly. fd_ and temporary_
        // are not set yet, so Discard could not clean up this file; the failure path does it here,
        // saving errno before calls that may change it.
        if (keepMode_ && fchmod(fd, *keepMode_) != 0) {
          const int number = errno;
          close(fd);
          unlink(candidate.c_str());
          return Fail(ZIP_ER_TMPOPEN, number);
        }
        fd_ = fd;
        temporary_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return Fail(ZIP_ER_TMPOPEN, errno);
    }
    return Fail(ZIP_ER_TMPOPEN, EEXIST);
  }

  zip_int64_t Write(const void* data, zip_uint64_t length) {
    if (fd_ < 0) return Fail(ZIP_ER_INTERNAL, 0);
    // A position equal to end still appends. With bufferStart_ 0 and 500 bytes held, writing 10
    // bytes at 30 changes bytes 30 to 39 and leaves the length at 500; a write at 500 then extends
    // the window.
    const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
    // Outside what is held: what is held goes out first.
    if (position_ < bufferStart_ || position_ > end) {
      if (!Flush()) return -1;
      // The window is empty after Flush, so it can be moved without misplacing held bytes.
      bufferStart_ = position_;
    }
    const auto at = static_cast<std::size_t>(position_ - bufferStart_);
    if (at + length > buffer_.size()) buffer_.resize(at + static_cast<std::size_t>(length));
    std::memcpy(buffer_.data() + at, data, length);
    position_ += static_cast<std::int64_t>(length);
    if (position_ > size_) size_ = position_;
    if (buffer_.size() >= kFlushAt && !Flush()) return -1;
    return static_cast<zip_int64_t>(length);
  }

  // Writes what is held at its place in the file; the buffer then begins
  // where it ended.
  bool Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      // pwrite may take fewer bytes than asked, so the next round goes on from done, in the buffer
      // and in the file alike.
      const ssize_t written = FaultInjection::Pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                     static_cast<off_t>(bufferStart_ + static_cast<std::int64_t>(done)));
      if (written < 0) {
        if (errno == EINTR) continue;
        Fail(ZIP_ER_WRITE, errno);
        return false;
      }
      done += static_cast<std::size_t>(written);
    }
    bufferStart_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    return true;
  }

  zip_int64_t Commit() {
    if (fd_ < 0) return Fail(ZIP_ER_INTERNAL, 0);
    if (!Flush()) return -1;
    const int fd = fd_;
    // Cleared before close so that Discard cannot close the same descriptor again when close
    // fails.
    fd_ = -1;
    if (close(fd) != 0) return Fail(ZIP_ER_CLOSE, errno);
    // temporary_ keeps its name until the rename has succeeded, so after a failed commit Discard
    // can still remove the file.
    if (FaultInjection::Rename(temporary_.c_str(), host_.c_str()) != 0) return Fail(ZIP_ER_RENAME, errno);
    temporary_.clear();
    Reset();
    return 0;
  }

  // Drops a write in progress and its temporary file.
  void Discard() {
    // After a successful commit fd_ is -1 and temporary_ is empty, so a later call removes
    // nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    Reset();
  }

  void Reset() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferStart_ = position_ = size_ = 0;
  }

  std::string host_;
  std::optional<mode_t> keepMode_;
  std::string temporary_;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::int64_t bufferStart_ = 0;  // the file offset of buffer_[0]
  std::int64_t position_ = 0;
  // Highest offset written so far, including bytes still in the buffer; a seek back does not lower
  // it.
  std::int64_t size_ = 0;
  zip_error_t error_;
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  return static_cast<Target*>(state)->Call(data, length, command);
}

}  // namespace

zip_source_t* NewWriteTarget(const std::string& host, std::optional<mode_t> keepMode,
                             zip_error_t* error) {
  auto* target = new Target(host, keepMode);
  zip_source_t* source = zip_source_function_create(Callback, target, error);
  // Without a source no ZIP_SOURCE_FREE will come, so the target is deleted here.
  if (source == nullptr) delete target;
  return source;
}

}  // namespace LqsPackage2::ArchiveComponent
