// The handle cache specialised for files that are appended to: each item holds a file opened
// for appending (created when missing, never truncated, shared with other readers and writers).
#pragma once

#include <memory>
#include <string>

#include "filecache/handcache.h"
#include "platform/FileSystem.h"

namespace norvale {

// The machine-wide lock of the file at Path: named "norvale.handcache." + the file's identity
// (FileIdentityPath: its folder's resolved path and its name) with every separator turned into
// a dot, so that every writer of the file on the machine meets in it, whatever path, user or
// environment it came with; shared with the users who may write to that folder. The identity
// is a path, not the folder's device and inode, so that it stays the same when a collector
// moves the day's folder or file away and a new one appears at the path.
struct TFileLock {
  std::string Name;
  std::string WritersFolder;
};

// Raises std::system_error naming Path when its folder is missing.
TFileLock FileLockOf(const std::string& Path);

// A file opened for appending: every write lands at its end, whoever else writes to it. The
// file is marked in use while the item holds it open (MarkFileInUse). Thread-safe as its cache
// makes it: the handle is used and reopened only by the item's holder.
class TWriteFileItem : public TCacheItem {
 public:
  explicit TWriteFileItem(const std::string& Path);
  // Opens Path (creating it empty when missing); Through makes every write reach the disk
  // before it returns. Its lock is the file's (FileLockOf). Raises std::system_error naming the
  // file and the system's reason when the file or its lock cannot be opened.
  TWriteFileItem(const std::string& Path, bool Through);
  ~TWriteFileItem() override;

  // Opens the file at Name again in place of the one held, which was moved away, deleted or
  // replaced since. Only the thread that holds the item may call it. When the new open fails,
  // the old handle stays and the failure is raised.
  void Reopen();

 private:
  TWriteFileItem(const std::string& Path, bool Through, const TFileLock& Lock);

  const bool FWriteThrough;
};

// The cache of files opened for appending; Acquire(path) gives the file's handle with the file
// locked for the caller, Release(path, 0) gives it back. Thread-safe.
class TWriteFileCache : public THandleCache {
 public:
  explicit TWriteFileCache(bool AcrossProcesses);

  // Makes sure that the file the caller holds under Path (between its Acquire and Release) is
  // still the file at Path, opening it again when it was moved away, deleted or replaced;
  // returns the handle to write to. Raises std::system_error when it cannot be opened again.
  THandle EnsureCurrent(const std::string& Path);

  bool WriteThrough = false;  // for files opened from now on

 protected:
  std::unique_ptr<TCacheItem> CreateItem(const std::string& Name) override;
};

}  // namespace norvale
