// Saves a manifest-shaped document in the library's file form (UTF-16LE with
// byte-order mark and declaration line), loads it back and checks that the
// tree survived the round trip.
//
//   lqs-manifest-demo <host path of the file to write>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/LqsXml.h"
#include "src/support/modFileOperations.h"
#include "src/support/modGeneral.h"

using namespace LqsPackage2;

namespace {

// The value goes into an attribute, not into element text. The document creates the element, which
// joins the tree only when appended to the group.
void AddValue(const LqsXml::DocumentPtr& doc, const LqsXml::ElementPtr& group,
              const std::string& tag, const std::string& value) {
  auto element = doc->CreateElement(tag);
  element->SetAttribute("Value", value);
  group->AppendChild(element);
}

LqsXml::DocumentPtr MakeManifest() {
  auto doc = LqsXml::Document::Create();
  auto root = doc->CreateElement("KorvelPackage");
  root->SetAttribute("PackageVersion", "5.5.1");
  doc->AppendChild(root);
  auto details = doc->CreateElement("PackageDetails");
  root->AppendChild(details);
  AddValue(doc, details, "PackageName", "Demo package");
  AddValue(doc, details, "Type", "Request");
  // Taken from the clock, so the saved file differs from run to run; the check still holds because
  // both sides come from the same tree.
  AddValue(doc, details, "CreatedOn", DateToText(Now()));
  auto project = doc->CreateElement("Project");
  root->AppendChild(project);
  // UTF-8 bytes of an en dash and three umlauts, so the round trip covers text outside ASCII: E2
  // 80 93 is U+2013 and C3 A4 is U+00E4.
  AddValue(doc, project, "Name", "Demo project \xE2\x80\x93 \xC3\xA4\xC3\xB6\xC3\xBC");
  auto sender = doc->CreateElement("Sender");
  root->AppendChild(sender);
  AddValue(doc, sender, "Name", "Project manager");
  // Stays without attributes or children, so an empty element makes the trip too.
  root->AppendChild(doc->CreateElement("Containers"));
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file to write>\n", argv[0]);
    return 2;
  }
  try {
    modGeneral::Main();
    // Saving, loading and the messages below use this mapped path, not the argument as typed.
    const std::string path = PathMapping::FromHost(argv[1]);
    auto manifest = MakeManifest();
    modFileOperations::SaveXmlDocument(manifest, path);

    // A fresh document, so the comparison sees only what was read from the file.
    auto reloaded = LqsXml::Document::Create();
    reloaded->Load(path);
    // Compares the serialised text of both trees, not the bytes on disk.
    if (reloaded->Xml() != manifest->Xml()) {
      std::fprintf(stderr, "error: %s does not load back to the document that was saved\n",
                   path.c_str());
      return 1;
    }
    std::printf("saved and reloaded %s\n%s\n", path.c_str(), reloaded->Xml().c_str());
    return 0;
  } catch (const AutomationError& e) {
    // With a source the line ends in " in " and its name; without one both last parts are empty
    // and it ends at the description.
    std::fprintf(stderr, "error %d: %s%s%s\n", e.Number(), e.Description().c_str(),
                 e.Source().empty() ? "" : " in ", e.Source().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
