// The file system over POSIX calls: paths are bytes, handed to the system as they are.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/SystemError.h"

namespace norvale {
namespace {

// Closes a descriptor on scope exit.
struct TFdCloser {
  // A negative Fd means nothing to close; callers store -1 to hand the descriptor on or after
  // closing it themselves.
  int Fd;
  ~TFdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The deleter lets a unique_ptr close the directory on every exit, thrown errors included.
struct TDirCloser {
  void operator()(DIR* Dir) const { ::closedir(Dir); }
};

// Only regular files and directories are told apart; with data from a call that does not follow
// links, a link counts as deOther.
TDirEntryKind KindOf(mode_t Mode) {
  if (S_ISREG(Mode)) return deFile;
  if (S_ISDIR(Mode)) return deDirectory;
  return deOther;
}

}  // namespace

// The two-byte view is needed because a plain "/\0" literal would end at the NUL and search for
// '/' alone.
bool IsPlainFileName(std::string_view Name) {
  return !Name.empty() && Name.size() <= 255 && Name != "." && Name != ".." &&
         Name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool IsDirectory(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The mode 0777 is cut down by the caller's umask.
bool MakeDirectory(const std::string& Path) { return ::mkdir(Path.c_str(), 0777) == 0; }

std::vector<TDirEntry> ListDirectory(const std::string& Path) {
  std::unique_ptr<DIR, TDirCloser> dir(::opendir(Path.c_str()));
  if (!dir) ThrowLastSystemError(Path);
  // fstatat resolves each name relative to the open directory, so Path is not looked up again for
  // every entry.
  const int fd = ::dirfd(dir.get());
  std::vector<TDirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only a nonzero errno, cleared
    // beforehand, tells the failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) ThrowLastSystemError(Path);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry item;
    item.Name = name;
    // The entry itself, never what a link points to; an entry removed meanwhile is left out.
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      ThrowLastSystemError(Path + "/" + item.Name);
    }
    item.Kind = KindOf(st.st_mode);
    item.Size = item.Kind == deFile ? static_cast<int64_t>(st.st_size) : 0;
    entries.push_back(std::move(item));
  }
  return entries;
}

void RemoveFile(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0) ThrowLastSystemError(Path);
}

void RemoveTree(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    ThrowLastSystemError(Path);
  }
  // lstat above does not follow links, so a link to a directory is unlinked here and its target is
  // left alone.
  if (!S_ISDIR(st.st_mode)) {
    RemoveFile(Path);
    return;
  }
  std::string folder = Path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const TDirEntry& entry : ListDirectory(folder)) RemoveTree(folder + "/" + entry.Name);
  // ENOENT is tolerated because another process may have removed the folder meanwhile.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) ThrowLastSystemError(folder);
}

void RenameFile(const std::string& From, const std::string& To) {
  if (::rename(From.c_str(), To.c_str()) != 0) ThrowLastSystemError(From + " -> " + To);
}

namespace {

// Opens the regular file Path for reading, and gives its size. Without blocking, so that a pipe
// under the name is refused instead of waited on.
int OpenRegularFile(const std::string& Path, int64_t& Size) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; fstat then
  // refuses it.
  TFdCloser file{::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.Fd < 0) ThrowLastSystemError(Path);
  struct stat st;
  if (::fstat(file.Fd, &st) != 0) ThrowLastSystemError(Path);
  if (!S_ISREG(st.st_mode)) throw SystemError(EINVAL, Path + ": not a regular file");
  Size = static_cast<int64_t>(st.st_size);
  // Clearing Fd stops the closer from closing the descriptor that is handed back to the caller.
  return std::exchange(file.Fd, -1);
}

// Reads from Offset until Out holds Size bytes or the file ends.
void ReadAt(int Fd, const std::string& Path, int64_t Offset, size_t Size, std::string& Out) {
  char buffer[65536];
  while (Out.size() < Size) {
    const size_t want = std::min(sizeof buffer, Size - Out.size());
    // pread reads at an explicit offset and leaves the descriptor's position alone, so Offset must
    // advance by hand.
    const ssize_t n = ::pread(Fd, buffer, want, static_cast<off_t>(Offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowLastSystemError(Path);
    }
    if (n == 0) break;
    Out.append(buffer, static_cast<size_t>(n));
    Offset += n;
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& Path) {
  int64_t size = 0;
  TFdCloser file{OpenRegularFile(Path, size)};
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  // Read to the end, whatever the size said: the file may grow meanwhile.
  ReadAt(file.Fd, Path, 0, SIZE_MAX, bytes);
  return bytes;
}

std::string ReadFileRange(const std::string& Path, int64_t Offset, size_t Size) {
  int64_t size = 0;
  TFdCloser file{OpenRegularFile(Path, size)};
  std::string bytes;
  // The reserve is capped by what lies past Offset: with a file of 100 bytes, Offset 40 and Size
  // 1000, it is 60; past the end it is 0.
  bytes.reserve(std::min<size_t>(Size, size > Offset ? static_cast<size_t>(size - Offset) : 0));
  ReadAt(file.Fd, Path, Offset, Size, bytes);
  return bytes;
}

int64_t FileSizeOf(const std::string& Path) {
  int64_t size = 0;
  TFdCloser file{OpenRegularFile(Path, size)};
  return size;
}

void WriteWholeFile(const std::string& Path, std::string_view Bytes) {
  TFdCloser file{::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.Fd < 0) ThrowLastSystemError(Path);
  while (!Bytes.empty()) {
    const ssize_t n = ::write(file.Fd, Bytes.data(), Bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowLastSystemError(Path);
    }
    // After a short write the rest of Bytes goes out on the next pass.
    Bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Fd is set to -1 before the throw so that the closer does not close the descriptor a second
  // time.
  if (::close(file.Fd) != 0) {
    file.Fd = -1;
    ThrowLastSystemError(Path);
  }
  file.Fd = -1;
}

void CopyWholeFile(const std::string& From, const std::string& To) {
  struct stat from;
  if (::stat(From.c_str(), &from) != 0) ThrowLastSystemError(From);
  WriteWholeFile(To, ReadWholeFile(From));
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  if (::chmod(To.c_str(), from.st_mode & 07777) != 0) ThrowLastSystemError(To);
}

bool IsAbsolutePath(std::string_view Path) { return !Path.empty() && Path[0] == '/'; }

bool IsSameFile(const std::string& A, const std::string& B) {
  struct stat a, b;
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string TempDirectory() {
  const char* tmp = ::getenv("TMPDIR");
  // TMPDIR counts only when it is an absolute path; otherwise /tmp is used.
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // For example, "/var/tmp//" becomes "/var/tmp/".
  return folder + "/";
}

}  // namespace norvale
