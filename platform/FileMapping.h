// The first bytes of an open file mapped into memory for reading and writing: what the program
// copies there belongs to the file at once, for every other process and without a system call,
// and it stays with the operating system when the program is killed. The change log's journal
// is written this way, once per transaction, so that a write costs a copy. The file's space is
// reserved before it is mapped, so that a full disk is an error of the mapping's making or
// growing, never a fault (SIGBUS) at a later copy.
#pragma once

#include <cstddef>
#include <string>

#include "platform/File.h"

namespace norvale {

// Not thread-safe: one thread uses a mapping.
class TFileMapping {
 public:
  // Makes the file at least Size bytes long (longer files are not cut), with the disk space of
  // its first Size bytes reserved, and maps them. Raises std::system_error with Context (a full
  // disk among the reasons).
  TFileMapping(THandle Handle, size_t Size, const std::string& Context);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  char* Data() const { return FData; }
  size_t Size() const { return FSize; }

  // Maps the first Size bytes instead, reserving the space a longer file needs first. Data()
  // may move. Raises std::system_error with Context; the mapping then stays as it was.
  void Resize(size_t Size, const std::string& Context);

 private:
  void Map(size_t Size, const std::string& Context);
  void Unmap() noexcept;

  THandle FHandle;
  char* FData = nullptr;
  size_t FSize = 0;
  void* FNative = nullptr;  // the platform's own handle of the mapping, where it has one
};

}  // namespace norvale
