// The manifest as a package brings it, opened for information the way a
// host shows a package before importing it. Every value is then read; only
// automation errors may come out, and nothing is written anywhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/AutomationError.h"
#include "src/external/LqsXml.h"
#include "src/package/Package.h"

namespace {

constexpr const char* kTarget = "manifest";
constexpr const char* kFile = "C:\\In\\Contents.xml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using LqsPackage2::AutomationError;
  LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
  static const bool watching = (sandbox.SetWritable({"C/Temp", "C/In"}), sandbox.Watch(), true);
  (void)watching;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  sandbox.ResetFolder("C:\\In");
  sandbox.Write(kFile, bytes);
  {
    auto package = LqsPackage2::Package::Create();
    try {
      package->OpenContentsFile(kFile);
      LqsFuzz::Browse(*package);
    } catch (const AutomationError& error) {
      LqsFuzz::Trace(kTarget, error.what());
      if (error.Description().empty()) LqsFuzz::Fail(kTarget, "refused without a reason");
    }
  }
  // The same text given as a string parses the same way. What is written
  // of it reads back to the same text, also for an element taken out of
  // its tree with the namespaces it uses.
  std::shared_ptr<LqsPackage2::LqsXml::Document> document;
  try {
    document = LqsPackage2::LqsXml::Document::Create();
    document->LoadXml(bytes);
    (void)document->GetElementsByTagName("RealFile")->Length();
  } catch (const AutomationError&) {
    document.reset();
  }
  if (document != nullptr) {
    const auto readsBack = [](const std::string& xml, const char* what) {
      auto again = LqsPackage2::LqsXml::Document::Create();
      try {
        again->LoadXml(xml);
      } catch (const AutomationError& error) {
        LqsFuzz::Fail(kTarget, std::string(what) + " does not read back: " + error.Description());
      }
      if (again->Xml() != xml) LqsFuzz::Fail(kTarget, std::string(what) + " reads back differently");
    };
    readsBack(document->Xml(), "the written document");
    auto root = document->DocumentElement();
    for (auto child = root->FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child->Type() != LqsPackage2::LqsXml::NodeType::Element) continue;
      readsBack(root->RemoveChild(child)->Xml(), "a removed element");
      break;
    }
  }
  if (sandbox.Read(kFile) != bytes) LqsFuzz::Fail(kTarget, "the manifest file was changed");
  sandbox.CheckWatched(kTarget);
  return 0;
}
