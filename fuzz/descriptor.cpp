// A descriptor string as a termbase descriptor file brings it. The input is
// the descriptor, a name and a value, separated by NUL bytes. Reading any
// name must not fail except by overflow (6); writing an item and reading it
// back must give the value and leave the text before the item as it was.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/files/clsDescriptor.h"

namespace {

constexpr const char* kTarget = "descriptor";

bool Holds(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using LqsPackage2::AutomationError;
  const std::vector<std::string> parts = LqsFuzz::SplitInput(data, size, 3);
  const std::string& text = parts[0];
  const std::string& name = parts[1];
  const std::string& value = parts[2];
  auto descriptor = LqsPackage2::clsDescriptor::Create();
  descriptor->SetDescriptor(text);
  try {
    const std::string item = descriptor->AttributeByName(name);
    const std::string itemValue = descriptor->ValueByName(name);
    if (!item.empty() && (item.front() != '<' || text.find(item) == std::string::npos))
      LqsFuzz::Fail(kTarget, "the item \"" + item + "\" is not a part of the descriptor");
    if (itemValue.size() > item.size())
      LqsFuzz::Fail(kTarget, "the value is longer than its item");
  } catch (const AutomationError& error) {
    if (error.Number() != 6) LqsFuzz::Fail(kTarget, "reading raised " + std::string(error.what()));
    return 0;
  }
  // An item whose name or value holds the brackets or a name with "=" would
  // read back otherwise by design; those are only read.
  if (Holds(name, "<>=") || Holds(value, "<>")) return 0;
  try {
    descriptor->SetValueByName(name, value);
  } catch (const AutomationError& error) {
    if (error.Number() != 6) LqsFuzz::Fail(kTarget, "writing raised " + std::string(error.what()));
    return 0;
  }
  const std::string& written = descriptor->Descriptor();
  const std::string item = "<" + name + "=" + value + ">";
  const std::size_t at = written.find(item);
  if (at == std::string::npos) LqsFuzz::Fail(kTarget, "the written item is missing");
  if (written.compare(0, at, text, 0, at) != 0)
    LqsFuzz::Fail(kTarget, "the text before the written item changed");
  try {
    if (descriptor->ValueByName(name) != value)
      LqsFuzz::Fail(kTarget, "the value \"" + value + "\" reads back as \"" +
                                 descriptor->ValueByName(name) + "\"");
  } catch (const AutomationError& error) {
    if (error.Number() != 6) LqsFuzz::Fail(kTarget, "reading back raised " + std::string(error.what()));
  }
  return 0;
}
