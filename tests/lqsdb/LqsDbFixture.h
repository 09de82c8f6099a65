#pragma once
// A manager's workspace with one project, on temporary mapped drives.

#include <gtest/gtest.h>

#include <string>

#include "lqsdb/Workspace.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace LqsDbTest {

using namespace LqsPackage2::LqsDb;

inline const std::string kProjectId = "{PROJ-0001}";

// Project "Manuals" in C:\Proj, source language 9, targets 7 (groups A7, B7)
// and 12 (group A12), reference sets at project, language 7 and group A7,
// DTD settings on at project and group B7, three project files.
inline ProjectSpec ManagerProject() {
  ProjectSpec p;
  p.projectId = kProjectId;
  p.name = "Manuals";
  p.folder = "C:\\Proj";
  p.sourceLanguageId = 9;
  p.rootProjectId = "{ROOT-0001}";
  p.parentProjectId = "{PARENT-0001}";
  p.referenceFiles = {"REF-P", {"\\ref\\style.pdf", "\\ref\\terms.xls"}};
  p.dtd = {true, "dtd\\p1.dtd", "C:\\abs\\p2.dtd"};
  TargetLanguageSpec de;
  de.languageId = 7;
  de.folder = "C:\\Proj\\de";
  de.serverTermbaseDescriptor = "server=tb1;lang=7";
  de.referenceFiles = {"REF-7", {"\\ref\\de.pdf"}};
  de.fileGroups = {FileGroupSpec{"A7", {"REF-A7", {"\\ref\\a7.doc"}}, {}},
                   FileGroupSpec{"B7", {}, {true, "b7\\first.dtd", ""}}};
  TargetLanguageSpec fr;
  fr.languageId = 12;
  fr.folder = "C:\\Proj\\lang\\fr";
  fr.fileGroups = {FileGroupSpec{"A12", {}, {}}};
  p.targetLanguages = {de, fr};
  p.projectFiles = {
      ProjectFileSpec{"F-1", 101, "Guide", "\\de\\guide.doc", {"\\de\\guide.png", "\\de\\logo.gif"}, 0, "A7"},
      ProjectFileSpec{"F-2", 102, "Notes", "\\de\\notes.txt", {}, 2, "B7"},
      ProjectFileSpec{"F-3", 103, "Guide FR", "\\lang\\fr\\guide.doc", {"\\lang\\fr\\guide.png"}, 3, "A12"}};
  return p;
}

class LqsDbFixture : public LqsTest::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    manager = Workspace::Open(":memory:");
    manager->SetUser("Mia Manager", "mia@example.org");
    project = manager->CreateProject(ManagerProject());
  }

  // A request with files F-1 (7), F-2 (7, as reference) and F-3 (12), two
  // translation memories, a termbase and sender data, stored in the project.
  PackageDataPtr FilledRequest() {
    auto record = project->Packages()->AddRecord("Spring batch", 1);
    record->SetDescription("Manuals \"spring\" batch");
    record->Files()->Add(7, "F-1", false);
    record->Files()->Add(7, "F-2", true);
    record->Files()->Add(12, "F-3", false);
    record->SetIncludeFileTypes("3,12,40");
    record->SetContentsFilePath("C:\\Out\\Contents.xml");
    record->SetSenderName("Mia Manager");
    record->SetSenderEmail("mia@example.org");
    record->AddReferenceFilesId("REF-P");
    manager->AddResource(record, ResourceList::TranslationMemories,
                         {7, kLocationLanguage, "mem\\de.tm", "C:\\Proj\\de\\mem\\de.tm"});
    manager->AddResource(record, ResourceList::TranslationMemories,
                         {12, kLocationNetwork, "fr.tm", "\\\\srv\\share\\tm\\fr.tm"});
    manager->AddResource(record, ResourceList::Termbases, {7, kLocationLanguageServer, "", ""});
    return record;
  }

  WorkspacePtr manager;
  ProjectPtr project;
};

}  // namespace LqsDbTest
