// The name rule shared by every platform: a lock name becomes a file or object name.
#include "platform/NamedLock.h"

#include <algorithm>
#include <cstdio>

namespace norvale {
namespace {

// Longest name kept as it is, and how much of a longer one stays readable before its hash. The
// platform's prefix ("norvale-lock." of a lock file, "Global\" of a mutex) must still fit in
// the 255 characters that a file or object name may have.
constexpr size_t kMaxFileName = 240;
constexpr size_t kKeptPrefix = 200;

uint64_t Fnv1a64(const std::string& Text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : Text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string TNamedLock::FileNameOf(const std::string& Name) {
  // A name is used as it is when it is a plain file name; any other gets a readable prefix and
  // a hash of the whole name after a "#", which plain names never hold, so a shortened name
  // never meets a plain one and two shortened names meet only if their hashes do.
  const bool plain = !Name.empty() && Name.size() <= kMaxFileName && Name != "." && Name != ".." &&
                     Name.find_first_of(std::string("/\\#\0", 4)) == std::string::npos;
  if (plain) return Name;
  std::string file = Name.substr(0, kKeptPrefix);
  for (char& c : file) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(Name)));
  return file + "#" + hash;
}

}  // namespace norvale
