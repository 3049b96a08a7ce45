// The change log's process-wide objects.
#include "changelog/Module.h"

#include <memory>

#include "changelog/KeyInfo.h"
#include "filecache/filecaches.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "sync/mrewsync.h"

namespace norvale {
namespace {

// Besides the list itself, this pointer serves as the started flag: the constructor refuses a
// second start while it is set, and LogRoot checks it.
std::unique_ptr<TKeyInfoList> gKeyInfoList;
std::unique_ptr<TMultiReadExclusiveWriteSynchronizerFix> gLogSync;
std::unique_ptr<TWriteFileCache> gWriteFileCache;
std::string gLogRoot;

[[noreturn]] void NotStarted() { throw Exception("The change log module is not started"); }

}  // namespace

TChangeLogModule::TChangeLogModule(std::string Root) {
  if (gKeyInfoList) throw Exception("The change log module is already started");
  // An empty root falls back to the data directory's "logs" folder, and a path separator is added
  // where missing, so a root of "/tmp/x" becomes "/tmp/x/".
  if (Root.empty()) Root = DataDirectory() + "logs";
  if (!IsPathDelimiter(Root.back())) Root.push_back(kPathDelim);
  gLogRoot = std::move(Root);
  gKeyInfoList = std::make_unique<TKeyInfoList>();
  gLogSync = std::make_unique<TMultiReadExclusiveWriteSynchronizerFix>();
  gWriteFileCache = std::make_unique<TWriteFileCache>(true);
  gWriteFileCache->SetReleaseInterval(kReleaseInterval);
  gWriteFileCache->SetIdleTimeout(kIdleTimeout);
}

TChangeLogModule::~TChangeLogModule() {
  // The write-file cache goes before the lock, so the cache's files are closed before the lock is
  // freed.
  gKeyInfoList.reset();
  gWriteFileCache.reset();
  gLogSync.reset();
  gLogRoot.clear();
}

TKeyInfoList& KeyInfoList() {
  if (!gKeyInfoList) NotStarted();
  return *gKeyInfoList;
}

TMultiReadExclusiveWriteSynchronizerFix& LogSync() {
  if (!gLogSync) NotStarted();
  return *gLogSync;
}

TWriteFileCache& WriteFileCache() {
  if (!gWriteFileCache) NotStarted();
  return *gWriteFileCache;
}

const std::string& LogRoot() {
  if (!gKeyInfoList) NotStarted();
  return gLogRoot;
}

// No separator is added here, so a root of "/tmp/x/" gives "/tmp/x/journal".
std::string JournalFolder() { return LogRoot() + "journal"; }

}  // namespace norvale
