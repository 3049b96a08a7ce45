// An oracle for the change logger whose verdict owes nothing to the logger's own rules: random
// statements of the forms the logger meets run on a SQLite database whose session extension
// records which rows each statement really changed. The logger's records of a statement must
// name every changed row by its key, or be exactly one record of the statement's text (which
// reads back as written), or the logger must have refused the statement before it ran. Shared
// by the change log's tests and its fuzz target; it needs a running TChangeLogModule.
#pragma once

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace norvale::testing {

// The choices that make statements: a fuzzer's bytes or a seeded generator.
class TChoices {
 public:
  virtual ~TChoices() = default;
  // A number from 0 to Count - 1.
  virtual int Pick(int Count) = 0;
  // Whether any choice is left.
  virtual bool More() const = 0;
};

// Choices read from bytes, one byte each; 0 once they are used up.
class TByteChoices : public TChoices {
 public:
  explicit TByteChoices(std::string_view Bytes) : FBytes(Bytes) {}
  int Pick(int Count) override {
    if (FAt >= FBytes.size()) return 0;
    return static_cast<unsigned char>(FBytes[FAt++]) % Count;
  }
  bool More() const override { return FAt < FBytes.size(); }

 private:
  std::string_view FBytes;
  size_t FAt = 0;
};

// Choices of a seeded generator, never used up.
class TRandomChoices : public TChoices {
 public:
  explicit TRandomChoices(unsigned Seed) : FRandom(Seed) {}
  int Pick(int Count) override { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }
  bool More() const override { return true; }

 private:
  std::mt19937 FRandom;
};

// What the statements came to.
struct TOracleCounts {
  int Statements = 0;
  int Keyed = 0;      // changed rows, recorded by key
  int Text = 0;       // changed rows, recorded as text
  int Refused = 0;    // refused by the logger, and not run
  int Failed = 0;     // refused by the database
  int Unchanged = 0;  // changed no row
};

// Not thread-safe. One at a time in a process: its connection has a fixed local name.
class TChangeLogOracle {
 public:
  // Makes a fresh database in Folder (an existing folder) with the oracle's tables.
  explicit TChangeLogOracle(const std::string& Folder);
  ~TChangeLogOracle();
  TChangeLogOracle(const TChangeLogOracle&) = delete;
  TChangeLogOracle& operator=(const TChangeLogOracle&) = delete;

  // Puts the tables' rows back as they were made.
  void Reset();

  // Makes one statement of Choices, hands it to the logger and, unless refused, runs it in a
  // transaction of its own. What the logger got wrong about it, or nothing.
  std::optional<std::string> Step(TChoices& Choices);

  const TOracleCounts& Counts() const { return FCounts; }

 private:
  struct TState;
  std::unique_ptr<TState> FState;
  TOracleCounts FCounts;
};

}  // namespace norvale::testing
