/* A system-call shim for the fault tests, loaded into a child process with LD_PRELOAD: it kills
 * the process, or fails a call with a chosen error, at an exact call, so that a test can cut a
 * program short where it wants without trusting the program's own code.
 *
 * NORVALE_SHIM holds rules separated by ",", each "<call>:<path suffix>:<action>[:<n>]":
 *   call    open (open, openat and their 64-bit names), unlink (unlink, unlinkat, remove),
 *           rename (rename, renameat, renameat2: the source path), mkdir (mkdir, mkdirat)
 *   suffix  the rule applies to calls whose path ends so
 *   action  "kill": the process kills itself (SIGKILL) instead of making the call; or an error
 *           name (EACCES, EPERM, ENOSPC, EIO, EROFS): the call fails with it
 *   n       the rule acts from the n-th call it applies to on (1 when missing)
 * e.g. NORVALE_SHIM=unlink:.jnl:kill makes the process die at its first removal of a journal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxRules = 8, kMaxText = 256 };

struct TRule {
  char Call[16];
  char Suffix[kMaxText];
  int Error; /* 0: kill */
  long From;
  long Seen;
};

static struct TRule gRules[kMaxRules];
static int gRuleCount = -1; /* -1: not read yet */

static int ErrorByName(const char* Name) {
  static const struct {
    const char* Name;
    int Code;
  } kErrors[] = {
      {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EROFS", EROFS}};
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (strcmp(Name, kErrors[i].Name) == 0) return kErrors[i].Code;
  }
  return EIO;
}

static void ReadRules(void) {
  gRuleCount = 0;
  const char* plan = getenv("NORVALE_SHIM");
  if (plan == NULL) return;
  char copy[kMaxRules * kMaxText];
  snprintf(copy, sizeof copy, "%s", plan);
  char* outer = NULL;
  for (char* rule = strtok_r(copy, ",", &outer); rule && gRuleCount < kMaxRules;
       rule = strtok_r(NULL, ",", &outer)) {
    char* inner = NULL;
    const char* call = strtok_r(rule, ":", &inner);
    const char* suffix = strtok_r(NULL, ":", &inner);
    const char* action = strtok_r(NULL, ":", &inner);
    const char* from = strtok_r(NULL, ":", &inner);
    if (call == NULL || suffix == NULL || action == NULL) continue;
    struct TRule* r = &gRules[gRuleCount++];
    snprintf(r->Call, sizeof r->Call, "%s", call);
    snprintf(r->Suffix, sizeof r->Suffix, "%s", suffix);
    r->Error = strcmp(action, "kill") == 0 ? 0 : ErrorByName(action);
    r->From = from ? atol(from) : 1;
    r->Seen = 0;
  }
}

/* 0 when the call goes ahead; -1 with errno set when it fails; never returns for a kill. */
static int Intercept(const char* Call, const char* Path) {
  if (gRuleCount < 0) ReadRules();
  if (Path == NULL) return 0;
  const size_t length = strlen(Path);
  for (int i = 0; i < gRuleCount; ++i) {
    struct TRule* r = &gRules[i];
    const size_t suffix = strlen(r->Suffix);
    if (strcmp(r->Call, Call) != 0 || length < suffix ||
        strcmp(Path + length - suffix, r->Suffix) != 0) {
      continue;
    }
    if (++r->Seen < r->From) continue;
    if (r->Error == 0) {
      kill(getpid(), SIGKILL);
      for (;;) pause();
    }
    errno = r->Error;
    return -1;
  }
  return 0;
}

/* The C library's own function of that name. */
static void* Next(const char* Name) { return dlsym(RTLD_NEXT, Name); }

typedef int (*TOpen)(const char*, int, ...);
typedef int (*TOpenAt)(int, const char*, int, ...);
typedef int (*TPath)(const char*);
typedef int (*TPathAt)(int, const char*, int);
typedef int (*TRename)(const char*, const char*);
typedef int (*TRenameAt)(int, const char*, int, const char*);
typedef int (*TRenameAt2)(int, const char*, int, const char*, unsigned);
typedef int (*TMkdir)(const char*, mode_t);
typedef int (*TMkdirAt)(int, const char*, mode_t);
typedef ssize_t (*TWrite)(int, const void*, size_t);
typedef ssize_t (*TPwrite)(int, const void*, size_t, off_t);

/* Whether a rule watches writes: only then is a descriptor's path looked up. */
static int WatchesWrites(void) {
  if (gRuleCount < 0) ReadRules();
  for (int i = 0; i < gRuleCount; ++i) {
    if (strcmp(gRules[i].Call, "write") == 0) return 1;
  }
  return 0;
}

static mode_t ModeOf(int Flags, va_list Args) {
  return (Flags & O_CREAT) || (Flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(Args, mode_t) : 0;
}

int open(const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  if (Intercept("open", Path) != 0) return -1;
  return ((TOpen)Next("open"))(Path, Flags, mode);
}

int open64(const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  if (Intercept("open", Path) != 0) return -1;
  return ((TOpen)Next("open64"))(Path, Flags, mode);
}

int openat(int Dir, const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  if (Intercept("open", Path) != 0) return -1;
  return ((TOpenAt)Next("openat"))(Dir, Path, Flags, mode);
}

int openat64(int Dir, const char* Path, int Flags, ...) {
  va_list args;
  va_start(args, Flags);
  const mode_t mode = ModeOf(Flags, args);
  va_end(args);
  if (Intercept("open", Path) != 0) return -1;
  return ((TOpenAt)Next("openat64"))(Dir, Path, Flags, mode);
}

int unlink(const char* Path) {
  if (Intercept("unlink", Path) != 0) return -1;
  return ((TPath)Next("unlink"))(Path);
}

int unlinkat(int Dir, const char* Path, int Flags) {
  if (Intercept("unlink", Path) != 0) return -1;
  return ((TPathAt)Next("unlinkat"))(Dir, Path, Flags);
}

int remove(const char* Path) {
  if (Intercept("unlink", Path) != 0) return -1;
  return ((TPath)Next("remove"))(Path);
}

int rename(const char* From, const char* To) {
  if (Intercept("rename", From) != 0) return -1;
  return ((TRename)Next("rename"))(From, To);
}

int renameat(int FromDir, const char* From, int ToDir, const char* To) {
  if (Intercept("rename", From) != 0) return -1;
  return ((TRenameAt)Next("renameat"))(FromDir, From, ToDir, To);
}

int renameat2(int FromDir, const char* From, int ToDir, const char* To, unsigned Flags) {
  if (Intercept("rename", From) != 0) return -1;
  return ((TRenameAt2)Next("renameat2"))(FromDir, From, ToDir, To, Flags);
}

int mkdir(const char* Path, mode_t Mode) {
  if (Intercept("mkdir", Path) != 0) return -1;
  return ((TMkdir)Next("mkdir"))(Path, Mode);
}

int mkdirat(int Dir, const char* Path, mode_t Mode) {
  if (Intercept("mkdir", Path) != 0) return -1;
  return ((TMkdirAt)Next("mkdirat"))(Dir, Path, Mode);
}

/* 0 when a write to Fd goes ahead (see Intercept). */
static int InterceptWrite(int Fd) {
  if (!WatchesWrites()) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return Intercept("write", path);
}

ssize_t write(int Fd, const void* Buffer, size_t Size) {
  if (InterceptWrite(Fd) != 0) return -1;
  return ((TWrite)Next("write"))(Fd, Buffer, Size);
}

ssize_t pwrite(int Fd, const void* Buffer, size_t Size, off_t Offset) {
  if (InterceptWrite(Fd) != 0) return -1;
  return ((TPwrite)Next("pwrite"))(Fd, Buffer, Size, Offset);
}

ssize_t pwrite64(int Fd, const void* Buffer, size_t Size, off_t Offset) {
  if (InterceptWrite(Fd) != 0) return -1;
  return ((TPwrite)Next("pwrite64"))(Fd, Buffer, Size, Offset);
}
