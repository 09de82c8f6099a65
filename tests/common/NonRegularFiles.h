#pragma once
// Things that can stand where the library expects a regular file to replace:
// a folder, a FIFO, a socket, and links to a device and to a folder. Each is
// made at a host path; Kind() describes what stands at a path, so a test can
// show that a refused replacement left it as it was.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace LqsTest {

struct NonRegularFile {
  const char* name;
  // What the refusal's description calls it.
  const char* described;
};

inline const std::vector<NonRegularFile>& NonRegularFiles() {
  static const std::vector<NonRegularFile> kinds = {
      {"folder", "(a folder, not a regular file"},
      {"fifo", "(a FIFO, not a regular file"},
      {"socket", "(a socket, not a regular file"},
      {"link to a device", "(a link to a device, not a regular file"},
      {"link to a folder", "(a link to a folder, not a regular file"},
  };
  return kinds;
}

// Makes the kind named `name` (of NonRegularFiles) at the host path, whose
// folder exists; `scratch` is a host folder for a link's target folder.
inline void MakeNonRegularFile(const std::string& name, const std::string& host,
                               const std::string& scratch) {
  namespace stdfs = std::filesystem;
  const std::string kind = name;
  if (kind == "folder") {
    stdfs::create_directory(host);
  } else if (kind == "fifo") {
    ASSERT_EQ(mkfifo(host.c_str(), 0644), 0) << host;
  } else if (kind == "socket") {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(host.size(), sizeof(address.sun_path)) << host;
    std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << host;
    close(fd);
  } else if (kind == "link to a device") {
    stdfs::create_symlink("/dev/null", host);
  } else if (kind == "link to a folder") {
    stdfs::create_directories(scratch);
    stdfs::create_directory_symlink(scratch, host);
  } else {
    FAIL() << "unknown kind " << kind;
  }
}

// What stands at a host path: its own type and, for a link, its target's.
inline std::string Kind(const std::string& host) {
  namespace stdfs = std::filesystem;
  std::error_code error;
  const auto own = stdfs::symlink_status(host, error).type();
  std::string text = std::to_string(static_cast<int>(own));
  if (own == stdfs::file_type::symlink)
    text += "->" + std::to_string(static_cast<int>(stdfs::status(host, error).type()));
  return text;
}

}  // namespace LqsTest
