// Write-file cache and directory helpers over POSIX files.
#include "filecache/filecaches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exception.h"
#include "platform/Paths.h"

namespace norvale {

TWriteFileItem::TWriteFileItem(const std::string& Name) : TWriteFileItem(Name, false) {}

TWriteFileItem::TWriteFileItem(const std::string& Name, bool WriteThrough) : TCacheItem(Name) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (WriteThrough ? O_DSYNC : 0);
  int fd = ::open(Name.c_str(), flags, 0644);
  if (fd == 0) {
    // 0 means "no handle" to the cache's callers: move the file off descriptor 0.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    fd = moved;
  }
  if (fd < 0) throw Exception("Can not create file");
  Handle = fd;
}

TWriteFileItem::~TWriteFileItem() { ::close(Handle); }

TWriteFileCache::TWriteFileCache(bool CrossProcess)
    : THandleCache(&ItemClassOf<TWriteFileItem>, CrossProcess) {}

std::unique_ptr<TCacheItem> TWriteFileCache::CreateItem(const std::string& Name) {
  auto item = std::make_unique<TWriteFileItem>(Name, WriteThrough);
  item->CrossProcess = CrossProcess;
  item->LockTimeout = LockTimeout;
  return item;
}

bool IsDirectory(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeDirectoryPath(const std::string& Dir) {
  if (Dir.empty()) throw Exception("Erro criando diret\xF3rio");
  std::string dir = Dir;
  if (dir.back() == kPathDelim) dir.pop_back();
  if (dir.size() < 3 || IsDirectory(dir)) return;
  size_t slash = dir.rfind(kPathDelim);
  std::string parent = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  if (parent == dir) return;
  MakeDirectoryPath(parent);
  // A failure shows up when the caller opens a file in it; nothing to report here.
  (void)::mkdir(dir.c_str(), 0777);
}

}  // namespace norvale
