// The first bytes of an open file mapped into memory for reading and writing: what the program
// copies there belongs to the file at once, for every other process and without a system call,
// and it stays with the operating system when the program is killed. The change log's journal
// is written this way, once per transaction, so that a write costs a copy.
#pragma once

#include <cstddef>
#include <string>

#include "platform/File.h"

namespace norvale {

// Not thread-safe: one thread uses a mapping.
class TFileMapping {
 public:
  // Makes the file Size bytes long (longer files are not cut) and maps its first Size bytes.
  // Throws std::system_error with Context.
  TFileMapping(THandle Handle, size_t Size, const std::string& Context);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  char* Data() const { return FData; }
  size_t Size() const { return FSize; }

 private:
  char* FData = nullptr;
  size_t FSize = 0;
  void* FNative = nullptr;  // the platform's own handle of the mapping, where it has one
};

}  // namespace norvale
