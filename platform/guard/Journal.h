#pragma once
// Internal: not installed; only the library's own files include it.
// The journal of a recording, as text: one line per record, fields separated
// by tabs, each line ending in the CRC-32 of what precedes it, so that a line
// torn by a crash is told from a whole one.
//
//   LQSGUARD <version> <recording id> <backup folder>    header, first line
//   P <path> <copy name> <size> <sha-256> <mode>          a protected file
//   U                                                     copies so far deleted
//   E                                                     closing record
//
// Paths are Windows texts; bytes below 0x20, 0x7F and '%' are written as
// %XX, so a field never holds a tab or a line break. Only the last append
// can be torn (each append is flushed before the next), so invalid lines at
// the end are a torn tail and are ignored; an invalid line followed by a
// valid one is damage.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LqsPackage2::LqsGuard::Journal {

inline constexpr int kFormatVersion = 1;
inline constexpr const char* kMagic = "LQSGUARD";

struct Protected {
  std::string path;      // the Windows path of the protected file
  std::string copyName;  // file name of its copy in the backup folder
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::uint32_t mode = 0;  // permission bits of the file when it was recorded
};

struct Parsed {
  bool isJournal = false;  // the first line is a valid header of any version
  int version = 0;
  std::string recordingId;
  std::string backupFolder;
  std::vector<Protected> all;      // every valid protect record, oldest first
  std::size_t firstLive = 0;       // index in `all` of the first record after the last U
  bool closed = false;             // a closing record was read
  std::size_t validLength = 0;      // bytes up to the end of the last valid line
  std::vector<std::size_t> damagedLines;  // 1-based numbers of invalid lines before valid ones
};

std::string HeaderLine(const std::string& recordingId, const std::string& backupFolder);
std::string ProtectLine(const Protected& record);
std::string UndoneLine();
std::string ClosingLine();

// Whether the bytes are a header line cut short by a crash while it was
// written (no line end yet): such a file holds nothing recorded.
bool IsTornHeader(const std::string& bytes);

// Reads a journal's bytes. Never throws; `isJournal` false for anything
// that does not start with a valid header.
Parsed Parse(const std::string& bytes);

}  // namespace LqsPackage2::LqsGuard::Journal
