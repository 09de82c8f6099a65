#pragma once
// Internal: not installed; only the library's own files include it.
// IInternalFile: the library's own side of a logical file, through which the
// collection and the container bind it to its "File" element, its parent and
// its base folder. Not in the public type library. Members in slot order.
// Implemented by the same object as IFile; it owns nothing of its own.

#include <memory>
#include <string>

#include "src/external/LqsXml.h"
#include "src/files/IFile.h"

namespace LqsPackage2 {

class IInternalFile {
 public:
  virtual ~IInternalFile() = default;

  virtual std::string BaseFolder() const = 0;
  // Stores the folder and pushes it down to the file's RealFiles and to every
  // physical file in it, in collection order. Allowed in every use state.
  virtual void SetBaseFolder(const std::string& strFolder) = 0;
  // A non-owning reference; nullptr detaches the file.
  virtual void SetParent(const FilesPtr& objParent) = 0;
  virtual FilesPtr Parent() const = 0;
  // Import binding: only from use state 0, then -1.
  virtual void ReadFromXml(const LqsXml::ElementPtr& objElement) = 0;
  virtual LqsXml::ElementPtr XmlLog() const = 0;
  // Create binding: only from use state 0, then 1.
  virtual void SetXmlLog(const LqsXml::ElementPtr& objElement) = 0;

 protected:
  IInternalFile() = default;
  IInternalFile(const IInternalFile&) = default;
  IInternalFile& operator=(const IInternalFile&) = default;
};
using IInternalFilePtr = std::shared_ptr<IInternalFile>;

// The internal side of a logical file of this library; nullptr for nullptr.
inline IInternalFilePtr AsInternalFile(const IFilePtr& file) {
  return std::dynamic_pointer_cast<IInternalFile>(file);
}

}  // namespace LqsPackage2
