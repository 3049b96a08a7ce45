// The log files: <root>/yyyymmdd/<alias>.<table>.log of the current local date, held through
// the write-file cache for a run of appends. The holder writes its records whole at the path:
// before each batch and after it, it makes sure that the file it holds is the file at the path,
// since a collector may move the day's file away at any moment; a batch that went into a file
// moved away meanwhile is written again at the path (its SQL-text records excepted: see
// TLogFile::Append). A torn last line is cut off only when the previous holder of the file's
// lock is known to have died holding it; any other unended last line is another writer's,
// and the next batch then starts on a line of its own without touching a byte of it.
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
  // Holds the existing log file Path below Root, of whatever date (a recovery that mends an
  // append it knows of). Raises when it is missing or cannot be opened.
  TLogFile(TWriteFileCache& Cache, const std::string& Root, const std::string& Path);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  const std::string& Path() const { return FPath; }
  // Where the next record goes: the file's size, past the line break that ends another
  // writer's unended last line when there is one.
  int64_t End() const { return FEnd; }

  // Appends each record and CR LF at the end of the file, gathered into large writes, and adds
  // to Written each record as soon as it is in the file. When the file turns out to have been
  // moved away (or deleted) while a batch was written, the batch's key records are written again
  // at the path, where a collector that read the moved file at once still finds them; a key
  // record read twice only makes the replay copy its row again. Its SQL-text records are not:
  // a statement run twice is not harmless, and the moved file holds them whole for a collector
  // that waits until no writer holds it (see the README). Raises when a write fails, with the
  // system's reason; a torn batch is cut off again when the file ended with a whole line.
  void Append(std::span<const std::string_view> Records, size_t& Written);

  // Mends an append that a power cut stopped in its middle: when the file ends with bytes after
  // Boundary that are a proper beginning of Announced (what the journal announced would follow
  // Boundary), it is cut back to Boundary and true is returned. The file ending there means that
  // nobody wrote after them; only a holder that knows what was announced may cut so, any other
  // unended last line is left whole (a machine's crash ends every lock, so the next holder learns
  // of no death). Raises std::system_error when the file cannot be read or cut.
  bool CutTornAppend(int64_t Boundary, std::string_view Announced);

  // Forces the file's data to the disk, so that a power cut cannot take back what was appended
  // (the journal that announced the appends may be cut only then). With Entries, also the
  // file's entry in the day's folder and the folder's entry in the root, as whoever makes a log
  // file does when it first appends to it (FoundEmpty); done anyway when a batch went to a new
  // file at the path. Raises std::system_error with the system's reason.
  void Force(bool Entries);
  // True when the file was empty when this holder took it (most likely made just now).
  bool FoundEmpty() const { return FFoundEmpty; }

 private:
  intptr_t AcquireFile();
  // Takes the file the cache gave (0: it could not be opened): its tail examined, its end known.
  void Take();
  void Attach();
  void ExamineTail(bool HolderDied);
  void WriteBatch(const std::string& Batch, std::span<const std::string_view> Records);
  void WriteOut(std::string_view Bytes);

  TWriteFileCache& FCache;
  std::string FRoot;
  std::string FDir;
  std::string FPath;
  intptr_t FHandle = 0;
  bool FHolderDied = false;  // the lock was taken over from a holder that died holding it
  bool FFoundEmpty = false;
  bool FReattached = false;  // a batch went to a new file at the path, whose entry is new too
  int64_t FEnd = 0;
  // What goes before the next batch so that it starts on a line of its own: nothing, or the
  // line break that another writer's unended last line still lacks.
  std::string_view FLineStart;
};

// Appends Record and CR LF to the table's log file of the current date below Root (nothing for
// an empty table name).
void WriteRecord(TWriteFileCache& Cache, const std::string& Root, const std::string& Alias,
                 const std::string& TableName, const std::string& Record);

}  // namespace norvale
