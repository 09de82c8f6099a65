#pragma once
// Internal: not installed; only the library's own files include it.
// What the store reads of a server's connection text beside what
// Workspace::IsServerLocation and DisplayLocation tell the host.

#include <string>

namespace LqsPackage2::LqsDb {

// The password a connection text carries, as the client library reads it;
// empty when it carries none or is not one. For keeping it out of messages.
std::string ConnectionPassword(const std::string& location);

}  // namespace LqsPackage2::LqsDb
