// Write-file cache over the platform's files.
#include "filecache/filecaches.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace norvale {

TFileLock FileLockOf(const std::string& Path) {
  const std::string identity = FileIdentityPath(Path);
  auto slash = std::find_if(identity.rbegin(), identity.rend(), IsPathDelimiter);
  std::string folder(identity.begin(), slash.base());
  if (folder.size() > 1) folder.pop_back();  // the root keeps its separator
  return TFileLock{"norvale.handcache." + TCacheItem::MutexNameOf(identity), folder};
}

namespace {

// Opens a file of the cache and marks it in use for as long as it stays open.
THandle OpenInUse(const std::string& Path, bool Through) {
  const THandle handle = OpenAppendFile(Path, Through);
  MarkFileInUse(handle);
  return handle;
}

}  // namespace

TWriteFileItem::TWriteFileItem(const std::string& Path) : TWriteFileItem(Path, false) {}

TWriteFileItem::TWriteFileItem(const std::string& Path, bool Through)
    : TWriteFileItem(Path, Through, FileLockOf(Path)) {}

TWriteFileItem::TWriteFileItem(const std::string& Path, bool Through, const TFileLock& Lock)
    : TCacheItem(Path, Lock.Name, Lock.WritersFolder), FWriteThrough(Through) {
  Handle = OpenInUse(Path, Through);
}

TWriteFileItem::~TWriteFileItem() { CloseFile(Handle); }

void TWriteFileItem::Reopen() {
  const THandle fresh = OpenInUse(Name, FWriteThrough);
  CloseFile(Handle);
  Handle = fresh;
}

TWriteFileCache::TWriteFileCache(bool AcrossProcesses)
    : THandleCache(&ItemClassOf<TWriteFileItem>, AcrossProcesses) {}

std::unique_ptr<TCacheItem> TWriteFileCache::CreateItem(const std::string& Name) {
  auto item = std::make_unique<TWriteFileItem>(Name, WriteThrough);
  item->CrossProcess = CrossProcess;
  item->FLockTimeout = FLockTimeout;
  return item;
}

THandle TWriteFileCache::EnsureCurrent(const std::string& Path) {
  auto* item = static_cast<TWriteFileItem*>(Find(Path));
  if (item == nullptr) return 0;
  // The caller holds the item, so nobody else reads or changes its handle meanwhile.
  if (!IsFileAtPath(item->Handle, Path)) item->Reopen();
  return item->Handle;
}

}  // namespace norvale
