/*
 * Prints the built-in file type table in one of three forms: JSON, Markdown or aligned columns.
 * JSON is tested first and therefore wins over the markdown flag.
 */
#include "tools/korvel/TypesCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "src/external/FileTypes.h"
#include "tools/korvel/Json.h"

namespace Korvel {

void RunTypes(bool markdown) {
  const auto& types = LqsPackage2::FileTypes::FileTypeTable::BuiltInTypes();
  if (JsonOutput()) {
    Json& list = Report().Set("types", Json::MakeArray());
    for (const auto& type : types) {
      Json entry = Json::MakeObject();
      entry.Set("typeId", type->Id());
      entry.Set("name", type->Name());
      Json& patterns = entry.Set("patterns", Json::MakeArray());
      for (const std::string& pattern : type->Patterns()) patterns.Push(pattern);
      list.Push(std::move(entry));
    }
    // This branch completes the report itself, count and status included, and writes it before
    // returning.
    Report().Set("count", types.size());
    Report().Set("status", 0);
    WriteJson(Report());
    return;
  }
  if (markdown) {
    std::printf("| Id | File type | Patterns |\n|---:|---|---|\n");
    for (const auto& type : types) {
      // Patterns are joined in one cell, each in backquotes, with a comma between them.
      std::string patterns;
      for (const std::string& pattern : type->Patterns())
        patterns += (patterns.empty() ? "`" : ", `") + pattern + "`";
      std::printf("| %d | %s | %s |\n", type->Id(), type->Name().c_str(), patterns.c_str());
    }
    return;
  }
  // Starts at the heading's length and grows to the longest name, so the patterns line up; with
  // names of 5 and 14 bytes the column is 14 wide.
  std::size_t width = 9;  // "File type"
  for (const auto& type : types) width = std::max(width, type->Name().size());
  std::printf("%4s  %-*s  %s\n", "Id", static_cast<int>(width), "File type", "Patterns");
  for (const auto& type : types) {
    std::string patterns;
    for (const std::string& pattern : type->Patterns())
      patterns += (patterns.empty() ? "" : " ") + pattern;
    std::printf("%4d  %-*s  %s\n", type->Id(), static_cast<int>(width), type->Name().c_str(),
                patterns.c_str());
  }
}

}  // namespace Korvel
