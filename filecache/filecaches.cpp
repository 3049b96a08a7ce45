// Write-file cache over the platform's files.
#include "filecache/filecaches.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace norvale {

TWriteFileItem::TWriteFileItem(const std::string& Path) : TWriteFileItem(Path, false) {}

TWriteFileItem::TWriteFileItem(const std::string& Path, bool Through)
    : TCacheItem(Path), FWriteThrough(Through) {
  Handle = OpenAppendFile(Path, Through);
}

TWriteFileItem::~TWriteFileItem() { CloseFile(Handle); }

void TWriteFileItem::Reopen() {
  const THandle fresh = OpenAppendFile(Name, FWriteThrough);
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
