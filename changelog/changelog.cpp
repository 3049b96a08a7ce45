// The change logger: queueing the records its statement analysis asks for, writing them ahead
// to the journal, withdrawing them, and flushing them to the log files.
#include "changelog/changelog.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <span>
#include <utility>

#include "changelog/Journal.h"
#include "changelog/LogFile.h"
#include "changelog/LogFormat.h"
#include "changelog/Module.h"
#include "db/db.h"
#include "sync/mrewsync.h"

namespace norvale {

TChangeLogger::TChangeLogger() = default;
TChangeLogger::~TChangeLogger() = default;

void TChangeLogger::LogStatement(int32_t Counter, const std::string& Alias, const std::string& SQL,
                                 const TParams& Params, TChangeLogOptions Options,
                                 const TGetKeyFieldsEvent& GetKeyFields,
                                 const TCreateQueryEvent& CreateQuery) {
  if (Options & coSkip) return;
  const uint64_t statement = FHanded++;
  TStatementRecords& records =
      FAnalysis.Analyze(TStatement{Alias, SQL, Params, Options, GetKeyFields, CreateQuery, true});
  if (FWaiting.empty() && !records.KeyQuery) {
    FCounter = Counter;
    FAlias = Alias;
    QueueRecords(records, SQL, Params);
    return;
  }
  // Its records follow those of a statement still waiting for its rows, or wait for its own.
  if (records.Count == 0 && !records.KeyQuery) return;
  TWaiting& waiting = FWaiting.emplace_back(
      TWaiting{statement, Counter, Alias, std::string(), TParams(), Options, std::move(records)});
  if (waiting.Records.SqlText || waiting.Records.KeyQuery) {
    waiting.SQL = SQL;
    waiting.Params = Params;
  }
}

void TChangeLogger::Resolve() {
  static const TGetKeyFieldsEvent kNoKeyFields;
  static const TCreateQueryEvent kNoQuery;
  size_t i = 0;
  try {
    for (; i < FWaiting.size(); ++i) {
      TWaiting& waiting = FWaiting[i];
      FCounter = waiting.Counter;
      FAlias = waiting.Alias;
      FResolvedStarts.push_back(TResolvedStart{waiting.Statement, FSequence});
      if (!waiting.Records.KeyQuery) {
        QueueRecords(waiting.Records, waiting.SQL, waiting.Params);
        continue;
      }
      const TStatement statement{waiting.Alias,   waiting.SQL,  waiting.Params,
                                 waiting.Options, kNoKeyFields, kNoQuery};
      QueueRecords(FAnalysis.ReadSentKeys(statement, waiting.Records), waiting.SQL, waiting.Params);
    }
  } catch (...) {
    DropWaiting(0);
    throw;
  }
  FWaiting.clear();
}

void TChangeLogger::DropWaiting(size_t First) noexcept {
  // A key query's rows come in the order sent: those of the statements kept were taken before.
  for (size_t i = First; i < FWaiting.size(); ++i) {
    if (FWaiting[i].Records.KeyQuery) FWaiting[i].Records.KeyQuery->DropDeferred();
  }
  FWaiting.erase(FWaiting.begin() + static_cast<ptrdiff_t>(First), FWaiting.end());
}

void TChangeLogger::QueueRecords(TStatementRecords& Records, const std::string& SQL,
                                 const TParams& Params) {
  // A SQL-text record keeps the statement from its first word on.
  const std::string text =
      Records.SqlText && Records.TextStart > 0 ? SQL.substr(Records.TextStart) : std::string();
  const std::string& statement = text.empty() ? SQL : text;
  for (size_t row = 0; row < Records.Count; ++row) {
    const TKeyList& keys = Records.SqlText ? Records.Keys : Records.KeysOfRow(row);
    std::string line = FormatRecordLine(Records.Table, Records.Operation, Records.SqlText, FCounter,
                                        FSequence, keys, Params, statement);
    FPending.push_back(TPendingLine{FAlias, std::move(line),
                                    static_cast<uint32_t>(Records.Table.size()), FSequence});
    ++FSequence;
  }
}

void TChangeLogger::RollbackTo(const TChangeLogMark& Mark) {
  int32_t sequence = Mark.Sequence;  // of the first record to withdraw
  std::exception_ptr failure;
  if (Mark.Waiting) {
    // The statements handed over before the mark are queued, those after it never are.
    size_t kept = 0;
    while (kept < FWaiting.size() && FWaiting[kept].Statement < Mark.Statement) ++kept;
    std::deque<TWaiting> later(
        std::make_move_iterator(FWaiting.begin() + static_cast<ptrdiff_t>(kept)),
        std::make_move_iterator(FWaiting.end()));
    FWaiting.resize(kept);
    try {
      Resolve();
    } catch (...) {
      failure = std::current_exception();
    }
    FWaiting = std::move(later);
    // The records after the mark are those of the statements handed over from it on, queued
    // since (by a call that needed the queue) or never.
    sequence = FSequence;
    for (const TResolvedStart& start : FResolvedStarts) {
      if (start.Statement >= Mark.Statement) {
        sequence = start.Sequence;
        break;
      }
    }
  }
  DropWaiting(0);
  while (!FResolvedStarts.empty() && FResolvedStarts.back().Sequence >= sequence) {
    FResolvedStarts.pop_back();
  }
  RollbackToSequence(sequence);
  if (failure) std::rethrow_exception(failure);
}

void TChangeLogger::RollbackToSequence(int32_t Sequence) {
  while (!FPending.empty() && FPending.back().Sequence >= Sequence) FPending.pop_back();
  if (Sequence < FSequence) FSequence = Sequence;
  if (!FJournal) return;
  // Blocks reaching past the mark leave the journal; records of such a block from before the
  // mark are written ahead again with the next block.
  int64_t cut = FJournal->Size();
  while (!FJournalBlocks.empty() && FJournalBlocks.back().Last >= Sequence) {
    cut = FJournalBlocks.back().Offset;
    FJournaled = std::min(FJournaled, FJournalBlocks.back().First);
    if (FCommitting == FJournalBlocks.back().First) FCommitting.reset();
    FJournalBlocks.pop_back();
  }
  FJournaled = std::min(FJournaled, FSequence);
  FJournal->CutBack(cut);
}

void TChangeLogger::WriteAhead(std::optional<TTransactionId> TransactionId) {
  Resolve();
  FResolvedStarts.clear();
  FCommitting.reset();
  if (!FJournal) FJournal = std::make_unique<TChangeJournal>(JournalFolder());
  size_t first = FPending.size();
  while (first > 0 && FPending[first - 1].Sequence >= FJournaled) --first;
  if (first == FPending.size()) return;
  const int64_t offset = FJournal->Size();
  FJournal->AppendBlock(FPending.begin() + static_cast<ptrdiff_t>(first), FPending.end(),
                        TransactionId.value_or(TTransactionId{}));
  FJournalBlocks.push_back(TBlockPlace{FPending[first].Sequence, FPending.back().Sequence, offset});
  FJournaled = FSequence;
  FCommitting = FPending[first].Sequence;
}

void TChangeLogger::Committed() {
  if (FJournal && FCommitting) FJournal->NoteCommitted(*FCommitting);
  FCommitting.reset();
}

void TChangeLogger::LeaveToRecovery() {
  DropWaiting(0);
  // Every journaled record leaves the queue: the recovery appends those of the groups that
  // committed. Closing the journal gives its lock up, which is what a recovery looks for.
  while (!FPending.empty() && FPending.front().Sequence < FJournaled) FPending.pop_front();
  FJournal.reset();
  FJournalBlocks.clear();
  FCommitting.reset();
  FJournaled = FSequence;
  FUnforced = false;
}

void TChangeLogger::Flush() {
  Resolve();
  if (FPending.empty()) return;
  TReadHold hold(LogSync());
  TWriteFileCache& cache = WriteFileCache();
  const std::string& root = LogRoot();
  std::deque<TPendingLine> kept;                         // records of files that failed, in order
  std::set<std::pair<std::string, std::string>> failed;  // those files' alias and table
  std::exception_ptr firstError;
  std::vector<std::string_view> records;
  size_t i = 0;
  while (i < FPending.size()) {
    const std::string alias = FPending[i].Alias;
    const std::string table(FPending[i].TableName());
    // Consecutive records bound for one file are appended under one hold of the file.
    size_t end = i;
    records.clear();
    while (end < FPending.size() && FPending[end].Alias == alias &&
           FPending[end].TableName() == table) {
      records.push_back(FPending[end].Record());
      ++end;
    }
    size_t written = 0;
    if (!failed.count({alias, table})) {
      try {
        TLogFile file(cache, root, alias, table);
        if (FJournal) {
          // Announced first, so that a recovery can tell which of them reached the file.
          FJournal->NoteAppend(TJournalIntent{alias, table, FPending[i].Sequence,
                                              FPending[end - 1].Sequence, file.Path(), file.End()});
        }
        file.Append(records, written);
        if (FJournal) {
          // On the disk before the journal lets them go; the file's entry too when the file is
          // new (whoever makes a log file forces its entry when it first appends to it).
          try {
            file.Force(file.FoundEmpty());
          } catch (...) {
            FUnforced = true;
            throw;
          }
        }
      } catch (...) {
        // This file's later records wait too, so that the file keeps their order.
        if (!firstError) firstError = std::current_exception();
        failed.emplace(alias, table);
      }
    }
    for (size_t k = i + written; k < end; ++k) kept.push_back(std::move(FPending[k]));
    i = end;
  }
  FPending = std::move(kept);
  if (firstError) std::rethrow_exception(firstError);
  if (FJournal && !FUnforced) {
    // Every record is in the logs, on the disk: nothing is left for a recovery. After a forced
    // write that failed the journal keeps everything, for the recovery at the next start to
    // look for in the logs.
    FJournal->CutBack(0);
    FJournalBlocks.clear();
    FJournaled = FSequence;
  }
}

}  // namespace norvale
