// The handle cache specialised for files that are appended to: each item holds a file opened
// for writing (created when missing, never truncated, shared with other writers), plus the
// directory helpers the change log uses to make its log folders on demand.
#pragma once

#include <memory>
#include <string>

#include "filecache/handcache.h"

namespace norvale {

// A file opened for writing at its start; callers move to its end before each write, since
// other processes write to it too.
class TWriteFileItem : public TCacheItem {
 public:
  explicit TWriteFileItem(const std::string& Name);
  // Opens Name (creating it empty when missing); WriteThrough makes every write reach the
  // disk before it returns. Throws Exception "Can not create file" when the file cannot be
  // opened.
  TWriteFileItem(const std::string& Name, bool WriteThrough);
  ~TWriteFileItem() override;

  // The file descriptor (the item's Handle).
  int Fd() const { return Handle; }
};

// The cache of files opened for appending; Acquire(path) gives the file's descriptor with the
// file locked for the caller, Release(path, 0) gives it back.
class TWriteFileCache : public THandleCache {
 public:
  explicit TWriteFileCache(bool CrossProcess);

  bool WriteThrough = false;  // for files opened from now on

 protected:
  std::unique_ptr<TCacheItem> CreateItem(const std::string& Name) override;
};

// True when Path names an existing directory (following links).
bool IsDirectory(const std::string& Path);

// Creates every missing directory along Dir. Throws Exception for an empty Dir; a directory
// the system refuses to create is not reported (the file opened in it will fail instead).
void MakeDirectoryPath(const std::string& Dir);

}  // namespace norvale
