/* A power-cut layer for the tests, loaded into a child process with LD_PRELOAD. It watches the
 * files and folders below one folder and writes down in a trace what of them reached the disk,
 * as the forced writes tell: a file's content whenever its data is forced (fsync, fdatasync, a
 * write through O_SYNC or O_DSYNC, msync of a mapping of it), and a folder's entries whenever
 * the folder is forced. Once the process is gone, the test rebuilds the folder as a power cut
 * would have left it (platform/PowerCutTesting.h): everything written since a file's last forced
 * write (its data and its size) and every entry made, renamed or removed since its folder's
 * last forced write is lost. It can also kill the process just before its N-th counted call, so
 * that the cut falls at an exact point.
 *
 * Environment:
 *   NORVALE_POWERCUT_ROOT   the watched folder, as the system resolves it (no link in it)
 *   NORVALE_POWERCUT_TRACE  a folder outside it for the trace: the file "trace", one line per
 *                           event, and the images ("i<number>") the events name
 *   NORVALE_POWERCUT_AT     kills the process (SIGKILL) just before its counted call of that
 *                           number, from 1; missing or 0: never
 * Counted calls: below the root, opens that create, writes, truncations and allocations, forced
 * writes, renames, removals and new folders; anywhere, fsync and fdatasync (a database's COMMIT),
 * and send and recv (a conversation with a database server).
 *
 * Trace lines:
 *   C <n> <call> [<path>]         counted call n is about to be made; the path, relative to the
 *                                 root, of the file or folder it acts on when that is below it
 *   N <inode>                     a file was made below the root (inodes are used again)
 *   F <inode> <image> <size>      the file's whole content, forced (the image holds it without
 *                                 the zero bytes that end it; size is the file's)
 *   M <inode> <image> <size> <at> <length>  the same, of which only the bytes at..at+length
 *                                 were forced
 *   D <folder> <image>            the folder's entries, forced: lines "<f|d> <inode> <name>";
 *                                 folder "." is the root, others are relative to it */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kMaxMappings = 64 };

/* A shared, writable mapping of a watched file: msync of it forces the file's pages. */
struct TMapping {
  char* Start;
  size_t Length;
  off_t Offset; /* of the file */
  int Fd;       /* a duplicate of the mapped file's descriptor, -1 when the slot is free */
  ino_t Inode;
};

static pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
static int gReady = 0;
static char gRoot[PATH_MAX];
static size_t gRootLength = 0;
static char gTrace[PATH_MAX];
static int gTraceFd = -1;
static long gKillAt = 0;
static long gCounted = 0;
static long gImages = 0;
static struct TMapping gMappings[kMaxMappings];
static __thread int tInside = 0; /* the shim's own calls pass through untouched */

static void* Next(const char* Name) { return dlsym(RTLD_NEXT, Name); }

typedef int (*TOpen)(const char*, int, ...);
typedef int (*TOpenAt)(int, const char*, int, ...);
typedef ssize_t (*TWrite)(int, const void*, size_t);
typedef ssize_t (*TPwrite)(int, const void*, size_t, off_t);
typedef ssize_t (*TWritev)(int, const struct iovec*, int);
typedef int (*TFdCall)(int);
typedef int (*TTruncate)(int, off_t);
typedef int (*TFallocate)(int, int, off_t, off_t);
typedef int (*TPosixFallocate)(int, off_t, off_t);
typedef int (*TPath)(const char*);
typedef int (*TPathAt)(int, const char*, int);
typedef int (*TRename)(const char*, const char*);
typedef int (*TRenameAt)(int, const char*, int, const char*);
typedef int (*TRenameAt2)(int, const char*, int, const char*, unsigned);
typedef int (*TMkdir)(const char*, mode_t);
typedef int (*TMkdirAt)(int, const char*, mode_t);
typedef void* (*TMmap)(void*, size_t, int, int, int, off_t);
typedef int (*TMunmap)(void*, size_t);
typedef int (*TMsync)(void*, size_t, int);
typedef ssize_t (*TSend)(int, const void*, size_t, int);
typedef ssize_t (*TRecv)(int, void*, size_t, int);

static void Setup(void) {
  if (gReady) return;
  gReady = 1;
  for (int i = 0; i < kMaxMappings; ++i) gMappings[i].Fd = -1;
  const char* root = getenv("NORVALE_POWERCUT_ROOT");
  const char* trace = getenv("NORVALE_POWERCUT_TRACE");
  const char* at = getenv("NORVALE_POWERCUT_AT");
  if (root == NULL || trace == NULL) return;
  snprintf(gRoot, sizeof gRoot, "%s", root);
  gRootLength = strlen(gRoot);
  while (gRootLength > 1 && gRoot[gRootLength - 1] == '/') gRoot[--gRootLength] = '\0';
  snprintf(gTrace, sizeof gTrace, "%s", trace);
  gKillAt = at ? atol(at) : 0;
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%s/trace", gTrace);
  gTraceFd = ((TOpen)Next("open"))(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

/* Writes all of Bytes to a descriptor of the shim's own. */
static void WriteAll(int Fd, const char* Bytes, size_t Size) {
  TWrite write_ = (TWrite)Next("write");
  while (Size > 0) {
    const ssize_t n = write_(Fd, Bytes, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Bytes += n;
    Size -= (size_t)n;
  }
}

static void Note(const char* Format, ...) {
  if (gTraceFd < 0) return;
  char line[PATH_MAX + 128];
  va_list args;
  va_start(args, Format);
  const int size = vsnprintf(line, sizeof line, Format, args);
  va_end(args);
  if (size > 0) WriteAll(gTraceFd, line, (size_t)size < sizeof line ? (size_t)size : sizeof line);
}

/* The path relative to the root of a path below it ("." for the root), or NULL. */
static const char* BelowRoot(const char* Path) {
  if (gRootLength == 0 || strncmp(Path, gRoot, gRootLength) != 0) return NULL;
  if (Path[gRootLength] == '\0') return ".";
  if (Path[gRootLength] != '/') return NULL;
  return Path + gRootLength + 1;
}

/* The path a descriptor has open, or 0. */
static int FdPath(int Fd, char* Out, size_t Size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const ssize_t length = readlink(link, Out, Size - 1);
  if (length <= 0) return 0;
  Out[length] = '\0';
  return 1;
}

/* A path as the system resolves its folder (the last component itself is not followed), or 0
 * when its folder does not exist. */
static int Resolve(int Dir, const char* Path, char* Out, size_t Size) {
  char joined[PATH_MAX * 2];
  if (Path[0] == '/') {
    snprintf(joined, sizeof joined, "%s", Path);
  } else {
    char base[PATH_MAX];
    if (Dir == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) return 0;
    } else if (!FdPath(Dir, base, sizeof base)) {
      return 0;
    }
    snprintf(joined, sizeof joined, "%s/%s", base, Path);
  }
  size_t length = strlen(joined);
  while (length > 1 && joined[length - 1] == '/') joined[--length] = '\0';
  char* slash = strrchr(joined, '/');
  const char* name = slash + 1;
  char folder[PATH_MAX];
  if (slash == joined) {
    snprintf(folder, sizeof folder, "/");
  } else {
    *slash = '\0';
    if (realpath(joined, folder) == NULL) return 0;
  }
  snprintf(Out, Size, "%s%s%s", folder, strcmp(folder, "/") == 0 ? "" : "/", name);
  return 1;
}

/* Counts a call on Path (relative to the root, or NULL) and kills the process when it is the
 * chosen one. */
static void Count(const char* Call, const char* Path) {
  if (gTraceFd < 0) return;
  ++gCounted;
  if (Path) {
    Note("C %ld %s %s\n", gCounted, Call, Path);
  } else {
    Note("C %ld %s\n", gCounted, Call);
  }
  if (gKillAt > 0 && gCounted == gKillAt) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
}

/* Copies the content of the file open as Fd into a new image, without the zero bytes that end
 * it (a file whose space is reserved is mostly zeros); its number, or -1, and the file's size in
 * *Size. */
static long SaveImage(int Fd, long* Size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const int in = ((TOpen)Next("open"))(link, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const long number = ++gImages;
  char path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/i%ld", gTrace, number);
  const int out = ((TOpen)Next("open"))(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  long size = 0, kept = 0; /* bytes read, and written to the image */
  if (out >= 0) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t last = n;
      while (last > 0 && buffer[last - 1] == '\0') --last;
      if (last > 0) {
        /* The zeros between the last bytes written and these are written too. */
        static const char kZeros[4096];
        for (long gap = size - kept; gap > 0;) {
          const long part = gap < (long)sizeof kZeros ? gap : (long)sizeof kZeros;
          WriteAll(out, kZeros, (size_t)part);
          gap -= part;
        }
        WriteAll(out, buffer, (size_t)last);
        kept = size + last;
      }
      size += n;
    }
    close(out);
  }
  close(in);
  *Size = size;
  return out >= 0 ? number : -1;
}

/* Writes the entries of the watched folder Path (its path relative to the root: Relative). */
static void SaveListing(const char* Path, const char* Relative) {
  DIR* dir = opendir(Path);
  if (dir == NULL) return;
  const long number = ++gImages;
  char path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/i%ld", gTrace, number);
  const int out = ((TOpen)Next("open"))(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out >= 0) {
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      char line[NAME_MAX + 64];
      const int size = snprintf(line, sizeof line, "%c %lu %s\n", S_ISDIR(st.st_mode) ? 'd' : 'f',
                                (unsigned long)st.st_ino, entry->d_name);
      WriteAll(out, line, (size_t)size);
    }
    close(out);
    Note("D %s %ld\n", Relative, number);
  }
  closedir(dir);
}

/* What a forced write of the descriptor Fd makes last: a watched file's content, or a watched
 * folder's entries. */
static void Forced(int Fd) {
  char path[PATH_MAX];
  struct stat st;
  if (!FdPath(Fd, path, sizeof path) || fstat(Fd, &st) != 0) return;
  const char* relative = BelowRoot(path);
  if (relative == NULL) return;
  if (S_ISDIR(st.st_mode)) {
    SaveListing(path, relative);
  } else if (S_ISREG(st.st_mode)) {
    long size = 0;
    const long image = SaveImage(Fd, &size);
    if (image > 0) Note("F %lu %ld %ld\n", (unsigned long)st.st_ino, image, size);
  }
}

/* Whether Fd is a watched regular file; its inode in *Inode. */
static int Watched(int Fd, ino_t* Inode) {
  char path[PATH_MAX];
  struct stat st;
  if (!FdPath(Fd, path, sizeof path) || BelowRoot(path) == NULL) return 0;
  if (fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (Inode) *Inode = st.st_ino;
  return 1;
}

/* Enters the shim: 0 when the call is the shim's own or nothing is watched. */
static int Enter(void) {
  if (tInside) return 0;
  pthread_mutex_lock(&gMutex);
  Setup();
  if (gTraceFd < 0) {
    pthread_mutex_unlock(&gMutex);
    return 0;
  }
  tInside = 1;
  return 1;
}

static void Leave(void) {
  tInside = 0;
  pthread_mutex_unlock(&gMutex);
}

/* A write to Fd is about to be made; Synced tells whether it is forced by the open flags. */
static int BeforeWrite(int Fd, const char* Call) {
  if (!Enter()) return 0;
  char path[PATH_MAX];
  if (Watched(Fd, NULL) && FdPath(Fd, path, sizeof path)) {
    Count(Call, BelowRoot(path));
    Leave();
    return 1;
  }
  Leave();
  return 0;
}

/* After a write to a watched file: one open with O_SYNC or O_DSYNC forces it. */
static void AfterWrite(int Fd) {
  if (!Enter()) return;
  const int flags = fcntl(Fd, F_GETFL);
  if (flags >= 0 && (flags & (O_SYNC | O_DSYNC)) != 0) Forced(Fd);
  Leave();
}

ssize_t write(int Fd, const void* Buffer, size_t Size) {
  const int watched = BeforeWrite(Fd, "write");
  const ssize_t result = ((TWrite)Next("write"))(Fd, Buffer, Size);
  if (watched && result > 0) AfterWrite(Fd);
  return result;
}

ssize_t pwrite(int Fd, const void* Buffer, size_t Size, off_t Offset) {
  const int watched = BeforeWrite(Fd, "pwrite");
  const ssize_t result = ((TPwrite)Next("pwrite"))(Fd, Buffer, Size, Offset);
  if (watched && result > 0) AfterWrite(Fd);
  return result;
}

ssize_t pwrite64(int Fd, const void* Buffer, size_t Size, off_t Offset) {
  const int watched = BeforeWrite(Fd, "pwrite");
  const ssize_t result = ((TPwrite)Next("pwrite64"))(Fd, Buffer, Size, Offset);
  if (watched && result > 0) AfterWrite(Fd);
  return result;
}

ssize_t writev(int Fd, const struct iovec* Vectors, int Count_) {
  const int watched = BeforeWrite(Fd, "writev");
  const ssize_t result = ((TWritev)Next("writev"))(Fd, Vectors, Count_);
  if (watched && result > 0) AfterWrite(Fd);
  return result;
}

static int TruncateCall(const char* Name, int Fd, off_t Size) {
  BeforeWrite(Fd, "ftruncate");
  return ((TTruncate)Next(Name))(Fd, Size);
}

int ftruncate(int Fd, off_t Size) { return TruncateCall("ftruncate", Fd, Size); }
int ftruncate64(int Fd, off_t Size) { return TruncateCall("ftruncate64", Fd, Size); }

int fallocate(int Fd, int Mode, off_t Offset, off_t Length) {
  BeforeWrite(Fd, "fallocate");
  return ((TFallocate)Next("fallocate"))(Fd, Mode, Offset, Length);
}

int fallocate64(int Fd, int Mode, off_t Offset, off_t Length) {
  BeforeWrite(Fd, "fallocate");
  return ((TFallocate)Next("fallocate64"))(Fd, Mode, Offset, Length);
}

int posix_fallocate(int Fd, off_t Offset, off_t Length) {
  BeforeWrite(Fd, "posix_fallocate");
  return ((TPosixFallocate)Next("posix_fallocate"))(Fd, Offset, Length);
}

int posix_fallocate64(int Fd, off_t Offset, off_t Length) {
  BeforeWrite(Fd, "posix_fallocate");
  return ((TPosixFallocate)Next("posix_fallocate64"))(Fd, Offset, Length);
}

/* fsync and fdatasync: counted wherever they go; what they force is written down after. */
static int SyncCall(const char* Name, int Fd) {
  if (Enter()) {
    char path[PATH_MAX];
    Count(Name, FdPath(Fd, path, sizeof path) ? BelowRoot(path) : NULL);
    Leave();
  }
  const int result = ((TFdCall)Next(Name))(Fd);
  if (result == 0 && Enter()) {
    Forced(Fd);
    Leave();
  }
  return result;
}

int fsync(int Fd) { return SyncCall("fsync", Fd); }
int fdatasync(int Fd) { return SyncCall("fdatasync", Fd); }

/* Opens: one that may create a watched file is counted, and a file it made is noted. */
static int OpenCall(int Dir, const char* Path, int Flags, mode_t Mode, const char* Name) {
  int watched = 0, existed = 1;
  if ((Flags & O_CREAT) != 0 && Enter()) {
    char resolved[PATH_MAX];
    if (Resolve(Dir, Path, resolved, sizeof resolved) && BelowRoot(resolved) != NULL) {
      struct stat st;
      existed = lstat(resolved, &st) == 0;
      watched = 1;
      Count("open", BelowRoot(resolved));
    }
    Leave();
  }
  const int fd = Dir == AT_FDCWD && strncmp(Name, "openat", 6) != 0
                     ? ((TOpen)Next(Name))(Path, Flags, Mode)
                     : ((TOpenAt)Next(Name))(Dir, Path, Flags, Mode);
  if (fd >= 0 && watched && !existed && Enter()) {
    struct stat st;
    if (fstat(fd, &st) == 0) Note("N %lu\n", (unsigned long)st.st_ino);
    Leave();
  }
  return fd;
}

static mode_t ModeOf(int Flags, va_list Args) {
  return (Flags & O_CREAT) || (Flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(Args, mode_t) : 0;
}

int open(const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  return OpenCall(AT_FDCWD, Path, Flags, mode, "open");
}

int open64(const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  return OpenCall(AT_FDCWD, Path, Flags, mode, "open64");
}

int openat(int Dir, const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  return OpenCall(Dir, Path, Flags, mode, "openat");
}

int openat64(int Dir, const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  return OpenCall(Dir, Path, Flags, mode, "openat64");
}

/* Calls that change a folder's entries: counted when a path they name is watched. */
static void BeforeEntryChange(int Dir, const char* Path, int OtherDir, const char* Other,
                              const char* Call) {
  if (!Enter()) return;
  char resolved[PATH_MAX];
  int watched = Resolve(Dir, Path, resolved, sizeof resolved) && BelowRoot(resolved) != NULL;
  if (!watched && Other != NULL) {
    watched = Resolve(OtherDir, Other, resolved, sizeof resolved) && BelowRoot(resolved) != NULL;
  }
  if (watched) Count(Call, BelowRoot(resolved));
  Leave();
}

int unlink(const char* Path) {
  BeforeEntryChange(AT_FDCWD, Path, AT_FDCWD, NULL, "unlink");
  return ((TPath)Next("unlink"))(Path);
}

int unlinkat(int Dir, const char* Path, int Flags) {
  BeforeEntryChange(Dir, Path, AT_FDCWD, NULL, "unlink");
  return ((TPathAt)Next("unlinkat"))(Dir, Path, Flags);
}

int remove(const char* Path) {
  BeforeEntryChange(AT_FDCWD, Path, AT_FDCWD, NULL, "unlink");
  return ((TPath)Next("remove"))(Path);
}

int rmdir(const char* Path) {
  BeforeEntryChange(AT_FDCWD, Path, AT_FDCWD, NULL, "rmdir");
  return ((TPath)Next("rmdir"))(Path);
}

int rename(const char* From, const char* To) {
  BeforeEntryChange(AT_FDCWD, From, AT_FDCWD, To, "rename");
  return ((TRename)Next("rename"))(From, To);
}

int renameat(int FromDir, const char* From, int ToDir, const char* To) {
  BeforeEntryChange(FromDir, From, ToDir, To, "rename");
  return ((TRenameAt)Next("renameat"))(FromDir, From, ToDir, To);
}

int renameat2(int FromDir, const char* From, int ToDir, const char* To, unsigned Flags) {
  BeforeEntryChange(FromDir, From, ToDir, To, "rename");
  return ((TRenameAt2)Next("renameat2"))(FromDir, From, ToDir, To, Flags);
}

int mkdir(const char* Path, mode_t Mode) {
  BeforeEntryChange(AT_FDCWD, Path, AT_FDCWD, NULL, "mkdir");
  return ((TMkdir)Next("mkdir"))(Path, Mode);
}

int mkdirat(int Dir, const char* Path, mode_t Mode) {
  BeforeEntryChange(Dir, Path, AT_FDCWD, NULL, "mkdir");
  return ((TMkdirAt)Next("mkdirat"))(Dir, Path, Mode);
}

/* Mappings: a shared, writable mapping of a watched file is remembered with a descriptor of its
 * own, so that msync can copy the file it maps. */
static void* MapCall(const char* Name, void* Address, size_t Length, int Protection, int Flags,
                     int Fd, off_t Offset) {
  void* result = ((TMmap)Next(Name))(Address, Length, Protection, Flags, Fd, Offset);
  if (result == MAP_FAILED || (Flags & MAP_SHARED) == 0 || (Protection & PROT_WRITE) == 0 ||
      Fd < 0 || !Enter()) {
    return result;
  }
  ino_t inode;
  if (Watched(Fd, &inode)) {
    for (int i = 0; i < kMaxMappings; ++i) {
      if (gMappings[i].Fd >= 0) continue;
      gMappings[i] =
          (struct TMapping){(char*)result, Length, Offset, fcntl(Fd, F_DUPFD_CLOEXEC, 3), inode};
      break;
    }
  }
  Leave();
  return result;
}

void* mmap(void* Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  return MapCall("mmap", Address, Length, Protection, Flags, Fd, Offset);
}

void* mmap64(void* Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  return MapCall("mmap64", Address, Length, Protection, Flags, Fd, Offset);
}

int munmap(void* Address, size_t Length) {
  if (Enter()) {
    for (int i = 0; i < kMaxMappings; ++i) {
      if (gMappings[i].Fd >= 0 && gMappings[i].Start == (char*)Address) {
        close(gMappings[i].Fd);
        gMappings[i].Fd = -1;
      }
    }
    Leave();
  }
  return ((TMunmap)Next("munmap"))(Address, Length);
}

int msync(void* Address, size_t Length, int Flags) {
  struct TMapping* mapping = NULL;
  if (Enter()) {
    for (int i = 0; i < kMaxMappings; ++i) {
      struct TMapping* m = &gMappings[i];
      if (m->Fd >= 0 && (char*)Address >= m->Start && (char*)Address < m->Start + m->Length) {
        mapping = m;
      }
    }
    char path[PATH_MAX];
    if (mapping) Count("msync", FdPath(mapping->Fd, path, sizeof path) ? BelowRoot(path) : NULL);
    Leave();
  }
  const int result = ((TMsync)Next("msync"))(Address, Length, Flags);
  if (result == 0 && mapping && (Flags & MS_SYNC) != 0 && Enter()) {
    /* The system writes whole pages: what it forces ends with the page of the last byte. */
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t size = Length + page - 1;
    size -= size % page;
    long fileSize = 0;
    const long image = SaveImage(mapping->Fd, &fileSize);
    const long at = (long)(mapping->Offset + ((char*)Address - mapping->Start));
    if (image > 0) {
      Note("M %lu %ld %ld %ld %lu\n", (unsigned long)mapping->Inode, image, fileSize, at, size);
    }
    Leave();
  }
  return result;
}

/* A database server's conversation: counted, so that a cut can fall between a COMMIT sent and
 * its answer. */
ssize_t send(int Fd, const void* Buffer, size_t Size, int Flags) {
  if (Enter()) {
    Count("send", NULL);
    Leave();
  }
  return ((TSend)Next("send"))(Fd, Buffer, Size, Flags);
}

ssize_t recv(int Fd, void* Buffer, size_t Size, int Flags) {
  if (Enter()) {
    Count("recv", NULL);
    Leave();
  }
  return ((TRecv)Next("recv"))(Fd, Buffer, Size, Flags);
}
