// Forced writes: what the program handed to the operating system reaches the disk before the
// call returns, so that a power cut or a crash of the machine cannot take it back. A write alone
// only reaches the system's cache, which survives the death of the program but not that of the
// machine. Three things are forced: a file's data (with the size needed to read it back), a
// mapped range of a file, and a folder's entries (a file made, renamed or removed in it).
#pragma once

#include <cstddef>
#include <string>

#include "platform/File.h"
#include "platform/FileMapping.h"

namespace norvale {

// Forces the data of the open file Handle, and its size, to the disk (POSIX: fdatasync;
// Windows: FlushFileBuffers, which needs a handle open for writing). Not the file's entry in its
// folder: see ForceDirectory. Raises std::system_error with Context.
void ForceFileData(THandle Handle, const std::string& Context);

// Forces Length bytes from Offset of Mapping, a mapping of the open file Handle, to the disk:
// bytes copied into a mapping are the file's for every process at once, but reach the disk only
// when the system writes them back. POSIX: msync(MS_SYNC) of the pages holding the range, which
// on Linux writes the file's size with them; Windows: FlushViewOfFile, then FlushFileBuffers on
// Handle, since the first only starts the writes. Raises std::system_error with Context.
void ForceMappedRange(const TFileMapping& Mapping, size_t Offset, size_t Length, THandle Handle,
                      const std::string& Context);

// Forces the entries of the folder Path to the disk: a file made, renamed or removed there lasts
// through a power cut only from then on. POSIX: fsync on the folder. Windows: NTFS writes a
// folder's entries through its own log, in order; FlushFileBuffers on the folder (opened for
// writing with backup semantics) commits that log, and file systems that cannot flush a folder
// (FAT, some network shares) answer ERROR_INVALID_FUNCTION or ERROR_ACCESS_DENIED, taken as done:
// they offer nothing better. Raises std::system_error naming Path.
void ForceDirectory(const std::string& Path);

// Makes every missing folder along Dir, as MakeDirectoryPath does, and forces the entry of each
// folder it made into its parent, so that the whole path lasts through a power cut. A folder
// another process made meanwhile is forced too. Raises as MakeDirectoryPath; a parent that
// cannot be forced throws std::system_error naming it.
void MakeDurableDirectoryPath(const std::string& Dir);

}  // namespace norvale
