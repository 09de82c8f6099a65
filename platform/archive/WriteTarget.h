#pragma once
// Internal: not installed; only the archive component's own files include it.
// The file a new archive is written to, as a libzip source.
//
// libzip writes each member's local header, then its data, then seeks back
// to write the header again with the sizes and CRC it knows only now, and on
// to the end. Through a stdio stream every one of those seeks flushes and
// refills the stream's buffer: several system calls per member, which with
// 100,000 small files cost more than the files' own data. This target keeps
// the bytes written lately in memory, so a seek back into them is only a
// copy, and writes them out in large pieces.
//
// Like libzip's own file target it writes to a temporary file beside the
// archive and renames it into place when the archive is committed; a
// rolled-back or abandoned archive leaves nothing behind.

#include <sys/types.h>
#include <zip.h>

#include <optional>
#include <string>

namespace LqsPackage2::ArchiveComponent {

// A source for zip_open_from_source (with ZIP_CREATE | ZIP_TRUNCATE) that
// writes a new archive to `host`, or null with `error` set. Read, it is an
// empty file: the archive is new, whatever `host` holds now is replaced.
// `keepMode`: the permission bits of the (empty) file it replaces, which
// the archive keeps; a new file gets the mode the umask leaves.
zip_source_t* NewWriteTarget(const std::string& host, std::optional<mode_t> keepMode,
                             zip_error_t* error);

}  // namespace LqsPackage2::ArchiveComponent
