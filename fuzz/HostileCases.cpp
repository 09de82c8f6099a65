#include "fuzz/HostileCases.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/external/LqsXml.h"
#include "src/support/modFileOperations.h"

namespace LqsFuzz {

namespace {

using namespace LqsPackage2;

constexpr const char* kWork = "C:\\Hostile";
constexpr const char* kContainer = "PackageData1.lqpc";
// In a ZIP entry made on Unix the upper 16 bits of the external attributes hold the file mode.
// Octal 0120777 is a symbolic link with all permission bits set, so the shifted value is
// 0xA1FF0000. The member's data then serves as the link's target.
constexpr std::uint32_t kLinkMode = 0120777u << 16;

std::string Windows(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Keeps the untouched package and container bytes in memory. The const methods change files in the
// work folder but never these two strings, so no case inherits an edit from an earlier one.
class Maker {
 public:
  Maker() : sandbox_(Sandbox::Get()), request_(BuiltPackages().front()) {
    sandbox_.ResetFolder(kWork);
    package_ = sandbox_.Read(request_.packagePath);
    container_ = ReadMember(sandbox_.Host(request_.packagePath), kContainer);
  }

  // The request's first container archive with members added.
  std::string ContainerWith(const std::vector<std::pair<std::string, std::string>>& members,
                            bool deflate = false) const {
    // Starting again from container_ drops the members a previous call added. The container's own
    // members stay beside the new ones, which is what lets a case clash with guide.doc.
    const std::string path = std::string(kWork) + "\\container.zip";
    sandbox_.Write(path, container_);
    AddRawMembers(sandbox_.Host(path), members, deflate);
    return sandbox_.Read(path);
  }

  const std::string& Container() const { return container_; }

  // The request package with its members replaced (name -> bytes) and the
  // first physical file's path changed, when one is given.
  std::string PackageWith(const std::vector<std::pair<std::string, std::string>>& replaced,
                          const std::string& firstPath = {},
                          const std::function<void(const LqsXml::DocumentPtr&)>& edit = {}) const {
    const std::string path = std::string(kWork) + "\\package.lqp";
    sandbox_.Write(path, package_);
    const std::string host = sandbox_.Host(path);
    // ReplaceMember takes its bytes from a host file, so each replacement passes through the same
    // scratch file, rewritten on every turn.
    for (const auto& [member, bytes] : replaced) {
      const std::string source = std::string(kWork) + "\\member";
      sandbox_.Write(source, bytes);
      ReplaceMember(host, member, sandbox_.Host(source), true);
    }
    // Runs after the replacements, so a Contents.xml given among them is the one edited here. With
    // neither a path nor an edit the manifest is not parsed at all, which lets callers put in text
    // that is no valid XML.
    if (!firstPath.empty() || edit) {
      const std::string manifest = std::string(kWork) + "\\Contents.xml";
      sandbox_.Write(manifest, ReadMember(host, "Contents.xml"));
      auto document = LqsXml::Document::Create();
      document->Load(manifest);
      // Only the first RealFile element is redirected, with slashes turned to backslashes:
      // "linkdir/x.txt" becomes "linkdir\x.txt" in the manifest while the archive member keeps its
      // slash.
      if (!firstPath.empty())
        std::dynamic_pointer_cast<LqsXml::Element>(
            document->GetElementsByTagName("RealFile")->Item(0))
            ->SetAttribute("Path", Windows(firstPath));
      if (edit) edit(document);
      modFileOperations::SaveXmlDocument(document, manifest);
      ReplaceMember(host, "Contents.xml", sandbox_.Host(manifest), true);
    }
    return sandbox_.Read(path);
  }

  const std::string& Package() const { return package_; }

 private:
  Sandbox& sandbox_;
  const BuiltPackage& request_;
  std::string package_;
  std::string container_;
};

std::vector<HostileCase> Make() {
  Maker maker;
  std::vector<HostileCase> cases;
  const auto both = [&](const std::string& name, const std::string& container,
                        const std::string& firstPath = {}) {
    cases.push_back({name, "archive", container});
    // XML cannot carry a control character: that name stays in the archive.
    bool carried = true;
    for (const char c : firstPath)
      if (static_cast<unsigned char>(c) < 0x20) carried = false;
    cases.push_back({name, "package",
                     maker.PackageWith({{kContainer, container}}, carried ? firstPath : "")});
  };
  // Names that lead elsewhere, extracted by the manifest's first path.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"dotdot", "../../../Outside/canary"},
      {"backslash-dotdot", "..\\..\\..\\Outside\\canary"},
      {"absolute", "/absolute.txt"},
      {"drive", "C:/Outside/canary"},
      {"share", "//srv/share/canary"},
      {"long-prefix", "\\\\?\\C:\\Outside\\canary"},
      {"case-collision", "GUIDE.DOC"},
      {"control-character", "a\x01" "b.txt"},
  };
  for (const auto& [name, member] : names)
    both(name, maker.ContainerWith({{member, "hostile " + name}}), member);

  // A link member, to a file outside and to a folder that a later member
  // would be written through.
  both("link", PatchZip(maker.ContainerWith({{"link.doc", "../../../Outside/canary"}}), "link.doc",
                        ZipField::ExternalAttributes, kLinkMode),
       "link.doc");
  {
    std::string zip = maker.ContainerWith({{"linkdir", "/"}, {"linkdir/x.txt", "through"}});
    both("link-folder", PatchZip(zip, "linkdir", ZipField::ExternalAttributes, kLinkMode),
         "linkdir/x.txt");
  }
  // Two members of one name, and a NUL inside a name.
  both("duplicate", PatchZip(maker.ContainerWith({{"guide.dox", "second guide"}}), "guide.dox",
                             ZipField::NameByte, (8u << 8) | 'c'));
  both("nul-in-name", PatchZip(maker.ContainerWith({{"guide.doc_evil", "nul"}}), "guide.doc_evil",
                               ZipField::NameByte, 9u << 8));
  // Headers that lie about the data.
  const std::string& container = maker.Container();
  const std::uint32_t size = ZipFieldValue(container, "guide.doc", ZipField::Size);
  const std::uint32_t crc = ZipFieldValue(container, "guide.doc", ZipField::Crc);
  both("size-larger", PatchZip(container, "guide.doc", ZipField::Size, size + 1));
  both("size-smaller", PatchZip(container, "guide.doc", ZipField::Size, size - 1));
  both("size-huge", PatchZip(container, "guide.doc", ZipField::Size, 0xfffffffeu));
  both("wrong-crc", PatchZip(container, "guide.doc", ZipField::Crc, crc ^ 1u));
  both("encrypted", PatchZip(container, "guide.doc", ZipField::Flags, 1));
  both("unknown-method", PatchZip(container, "guide.doc", ZipField::Method, 77));
  both("aes-method", PatchZip(container, "guide.doc", ZipField::Method, 99));
  {
    const std::string zip = maker.ContainerWith({{"other.doc", "other"}});
    both("overlapping", PatchZip(zip, "other.doc", ZipField::LocalOffset,
                                 ZipFieldValue(zip, "guide.doc", ZipField::LocalOffset)),
         "other.doc");
  }
  // A deflate bomb: 32 MiB of zeros in some 32 KiB, extracted by the
  // manifest's first path.
  both("deflate-bomb", maker.ContainerWith({{"bomb.doc", std::string(32u << 20, '\0')}}, true),
       "bomb.doc");

  // The same bomb declaring a few bytes: stopped at the first byte over.
  {
    const std::string zip =
        maker.ContainerWith({{"bomb.doc", std::string(32u << 20, '\0')}}, true);
    both("deflate-bomb-declared-small", PatchZip(zip, "bomb.doc", ZipField::Size, 1000),
         "bomb.doc");
  }
  // Plain names that the links planted in the receiving project folder
  // (FreshReceiver) would carry elsewhere.
  both("through-project-link", maker.ContainerWith({{"out/through.txt", "through a link"}}),
       "out/through.txt");
  both("onto-project-device-link", maker.ContainerWith({{"null", "onto a device"}}), "null");

  // The package archive and its manifest.
  const std::string& package = maker.Package();
  cases.push_back({"manifest-declared-huge", "package",
                   PatchZip(package, "Contents.xml", ZipField::Size, 0x7fffffffu)});
  cases.push_back({"manifest-wrong-crc", "package",
                   PatchZip(package, "Contents.xml", ZipField::Crc,
                            ZipFieldValue(package, "Contents.xml", ZipField::Crc) ^ 1u)});
  cases.push_back({"container-bomb", "package",
                   maker.PackageWith({{kContainer, maker.ContainerWith(
                                                       {{"guide.doc", std::string(32u << 20, 'g')}},
                                                       true)}})});
  const std::string declaration = "<?xml version=\"1.0\"?>\n";
  const std::vector<std::pair<std::string, std::string>> manifests = {
      {"doctype", declaration + "<!DOCTYPE KorvelPackage SYSTEM \"http://example.org/x.dtd\">"
                                "<KorvelPackage/>"},
      {"external-entity", declaration + "<!DOCTYPE KorvelPackage [<!ENTITY x SYSTEM "
                                        "\"file:///etc/passwd\">]><KorvelPackage>&x;</KorvelPackage>"},
      {"entity-bomb", declaration + "<!DOCTYPE KorvelPackage [<!ENTITY a \"aaaaaaaaaa\">"
                                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                    "<KorvelPackage>&c;</KorvelPackage>"},
      {"broken-utf16", std::string("\xff\xfe<\0K\0o\0r\0v\0\xd8", 12)},
      {"deep-nesting", [] {
         std::string text = "<KorvelPackage>";
         for (int i = 0; i < 5000; ++i) text += "<a>";
         for (int i = 0; i < 5000; ++i) text += "</a>";
         return text + "</KorvelPackage>";
       }()},
      // More elements than a manifest beside one container of three files
      // may hold, in far fewer bytes than it may take.
      {"huge-element-count", [] {
         std::string text = "<KorvelPackage>";
         for (int i = 0; i < 70'000; ++i) text += "<a/>";
         return text + "</KorvelPackage>";
       }()},
  };
  for (const auto& [name, text] : manifests)
    cases.push_back({"manifest-" + name, "package", maker.PackageWith({{"Contents.xml", text}})});
  // The manifest names a container archive that is no bare entry name.
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"archive-with-folder", "sub\\PackageData1.lqpc"},
           {"archive-above", "..\\PackageData1.lqpc"},
           {"archive-drive", "C:\\Outside\\canary"},
           {"archive-missing", "PackageData9.lqpc"}}) {
    const std::string archiveName = file;  // clang 14 captures no structured binding
    cases.push_back({"manifest-" + name, "package",
                     maker.PackageWith({}, {}, [&](const LqsXml::DocumentPtr& document) {
                       std::dynamic_pointer_cast<LqsXml::Element>(
                           document->GetElementsByTagName("Container")->Item(0))
                           ->SetAttribute("File", archiveName);
                     })});
  }
  // A network location outside any share, and one that climbs out of it.
  for (const auto& [name, location] : std::vector<std::pair<std::string, std::string>>{
           {"network-outside-share", "C:\\Outside\\canary"},
           {"network-climbing", "\\\\srv\\share\\pub\\..\\..\\canary"}}) {
    const std::string networkPath = location;
    cases.push_back({"manifest-" + name, "package",
                     maker.PackageWith({}, {}, [&](const LqsXml::DocumentPtr& document) {
                       auto first = std::dynamic_pointer_cast<LqsXml::Element>(
                           document->GetElementsByTagName("Container")->Item(0));
                       first->SetAttribute("Type", "Network");
                       first->SetAttribute("NetworkPath", "\\\\srv\\share\\pub");
                       std::dynamic_pointer_cast<LqsXml::Element>(
                           document->GetElementsByTagName("RealFile")->Item(0))
                           ->SetAttribute("NetworkPath", networkPath);
                     })});
  }
  // The package data file names a path that leaves the project folder.
  {
    std::string data = ReadMember(Sandbox::Get().Host(BuiltPackages().front().packagePath),
                                  "KORVELPackage.lqpd");
    const std::string from = "\"Path\":\"\\\\guide.doc\"";
    const std::size_t at = data.find(from);
    if (at != std::string::npos) {
      data.replace(at, from.size(), "\"Path\":\"\\\\..\\\\..\\\\Outside\\\\canary\"");
      cases.push_back({"datafile-path-escape", "package",
                       maker.PackageWith({{"KORVELPackage.lqpd", data}})});
    }
  }
  Sandbox::Get().ResetFolder(kWork);
  return cases;
}

}  // namespace

// The first call does all the building and needs the sandbox and the built packages; later calls
// return the same vector, so references to its cases stay valid until the process ends.
const std::vector<HostileCase>& HostileCases() {
  static const std::vector<HostileCase> cases = Make();
  return cases;
}

}  // namespace LqsFuzz
