#pragma once
// Public: installed as <LqsPackage2/clsDescriptor.h>
// clsDescriptor: reads and edits a descriptor string, a run of items each
// written "<name=value>" with nothing between them. Names compare without
// regard to letter case and match as a prefix ("loc" also finds a LOCATION
// item that comes first); a value may hold "=" but not ">". Items the caller
// does not touch are carried along exactly as they stand.
//
// Positions are counted in characters (Unicode code points; a byte that is
// not valid UTF-8 counts as one character) and are 16-bit: finding an item
// that starts beyond position 32767, or one longer than 32767 characters,
// fails with error 6 (overflow).
//
// An item whose "<" has no ">" after it runs to the end of the descriptor:
// AttributeByName returns the rest of the text from its "<", ValueByName the
// text after its first "=", and assigning an item replaces that rest.
//
// A host creates its own with Create(); a server-termbase descriptor file
// owns one. It holds nothing but the string, and its destructor does nothing
// else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

// Reads and edits one descriptor string, as described in clsDescriptor.h. No member refers to another
// object. Threads: used on the thread that holds it; it has no shared state.
class LQS_API clsDescriptor {
 public:
  // A new object with an empty descriptor. Never fails.
  static std::shared_ptr<clsDescriptor> Create();

  // The whole descriptor string. Never fails.
  const std::string& Descriptor() const { return descriptor_; }
  // Replaces the whole descriptor string with descriptor, unchecked. Never fails.
  void SetDescriptor(const std::string& descriptor) { descriptor_ = descriptor; }

  // The whole item, from its "<" to its ">", or the empty text when no item
  // has that name.
  std::string AttributeByName(const std::string& strName) const;
  // Replaces the item in place (the text after it survives), or appends the
  // new text when there is none. The text goes in unchanged, unchecked.
  void SetAttributeByName(const std::string& strName, const std::string& strItem);

  // The item's value (its text after the first "="), or the empty text.
  std::string ValueByName(const std::string& strName) const;
  // Writes "<" + strName + "=" + strValue + ">" in place of the item, or at
  // the end when there is none.
  void SetValueByName(const std::string& strName, std::string strValue);

 private:
  clsDescriptor() = default;

  // Where the item starts (1-based, 0 when there is none) and how many
  // characters it spans, with the same span in bytes of the descriptor.
  struct Found {
    std::int16_t start = 0;
    std::int16_t length = 0;
    std::size_t byteBegin = 0;
    std::size_t byteEnd = 0;
  };
  Found FindAttribute(const std::string& strName) const;

  std::string descriptor_;
};

}  // namespace LqsPackage2
