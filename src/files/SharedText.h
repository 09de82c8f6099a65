#pragma once
// Internal: a text that many objects hold alike.

#include <memory>
#include <string>

namespace LqsPackage2 {

/// A text that many objects hold alike: every file of a container keeps its
/// base folder, three times over (the file, its physical files and each
/// physical file). Equal texts assigned one after another on a thread share
/// one copy instead of each holding its own.
class SharedText {
 public:
  SharedText() = default;

  /// Holds `text`, sharing the copy of the last equal text assigned on this
  /// thread.
  SharedText& operator=(const std::string& text) {
    // The last text assigned on this thread, kept for the next assignment:
    // files are bound one after another to the same folder.
    thread_local std::shared_ptr<const std::string> last;
    if (text_ && *text_ == text) return *this;
    if (!last || *last != text) last = std::make_shared<const std::string>(text);
    text_ = last;
    return *this;
  }

  /// The text; "" before the first assignment.
  const std::string& Text() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
  }
  /// Reads as the text it holds.
  operator const std::string&() const { return Text(); }  // NOLINT(google-explicit-constructor)

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace LqsPackage2
