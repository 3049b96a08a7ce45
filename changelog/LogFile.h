// The log files: <root>/yyyymmdd/<alias>.<table>.log of the current local date, held through
// the write-file cache for a run of appends. Before appending, the holder makes sure that the
// file it holds is the file at the path (a collector may have moved the day's file away) and
// cuts off a last line that a killed writer left torn, so records always land whole at the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvale {

class TWriteFileCache;

// One table's log file of the current date, held from construction to destruction: other
// writers of the file, in this process or another, wait meanwhile. Not thread-safe: one thread
// uses an object.
class TLogFile {
 public:
  // Acquires the file through Cache below Root (ending with the separator), making the day's
  // folder when it is missing. Raises when the file cannot be opened, with the system's reason.
  TLogFile(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
           const std::string& TableName);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  const std::string& Path() const { return FPath; }
  // Where the next record goes: the file's size, whole records only.
  int64_t End() const { return FEnd; }

  // Appends each record and CR LF at the end of the file, gathered into large writes, and adds
  // to Written each record as soon as it is in the file. Raises when a write fails, with the
  // system's reason; a torn batch is cut off again, so the file ends with whole records only.
  void Append(std::span<const std::string_view> Records, size_t& Written);

 private:
  intptr_t AcquireFile();
  void CutTornTail();
  void WriteOut(std::string_view Bytes);

  TWriteFileCache& FCache;
  std::string FPath;
  intptr_t FHandle = 0;
  int64_t FEnd = 0;
};

// Appends Record and CR LF to the table's log file of the current date below Root (nothing for
// an empty table name).
void WriteRecord(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                 const std::string& TableName, const std::string& Record);

}  // namespace norvale
