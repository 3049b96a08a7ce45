// Replication log format and the append of records to the day's log files.
#include "changelog/LogFormat.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "changelog/Module.h"
#include "db/db.h"
#include "filecache/filecaches.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

namespace norvale {
namespace {

constexpr char kLineBreak[] = "\r\n";
constexpr char kOperationLetters[] = {'i', 'd', 'u'};
constexpr char kBooleanTexts[] = {'F', 'T'};
// The fixed fields between the table name and the first ";": operation, time, counter and
// sequence.
constexpr size_t kFixedWidth = 1 + 4 + 10 + 7;

// value in decimal, zero-padded on the left to at least `digits` digits (after any sign),
// as printf's "%.<digits>d" gives it.
void AppendPadded(std::string& out, int64_t value, int digits) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (end - p < digits) *--p = '0';
  if (value < 0) *--p = '-';
  out.append(p, end);
}

std::string Padded(int64_t value, int digits) {
  std::string out;
  AppendPadded(out, value, digits);
  return out;
}

// "yyyymmdd hhnnss" of a date-time counted in days from 1899-12-30, the fraction being the
// time of day.
std::string DateTimeText(double value) {
  using namespace std::chrono;
  double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
  if (ms >= 86400000) ms = 86399999;  // rounding never rolls over into the next day
  year_month_day ymd{sys_days{1899y / December / 30} + days{static_cast<int64_t>(whole)}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u %02lld%02lld%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60));
  return buf;
}

bool SteersPath(const std::string& name) {
  return name == "." || name == ".." || name.find(kPathDelim) != std::string::npos ||
         name.find('\0') != std::string::npos;
}

}  // namespace

std::string FlattenLineBreaks(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string FloatToLogText(double Value) {
  if (Value == 0) return "0";
  if (!std::isfinite(Value)) return std::isnan(Value) ? "NAN" : Value > 0 ? "INF" : "-INF";
  // 15 significant digits, rounded once; the digits and exponent then choose the notation.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, Value, std::chars_format::scientific, 14);
  std::string_view text(sci, static_cast<size_t>(res.ptr - sci));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
      out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
             digits.substr(static_cast<size_t>(exponent) + 1);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  }
  return out;
}

std::string RenderParam(const TParam& Param, const std::string& SQL) {
  TFieldType type = Param.DataType();
  if (Param.IsNull()) return "N" + Padded(static_cast<int>(type), 2);
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return "\"" + Param.AsString() + "\"";
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return std::to_string(Param.AsLargeInt());
    case ftBoolean:
      return std::string(1, kBooleanTexts[Param.AsBoolean() ? 1 : 0]);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return FloatToLogText(Param.AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return "#" + DateTimeText(Param.AsDateTime()) + "#";
    default:
      throw Exception("Tipo de dados n\xE3o suportado como par\xE2metro na replica\xE7\xE3o." +
                      std::string(kLineBreak) + "Consulta: " + SQL);
  }
}

std::string FormatRecordLine(const std::string& TableName, TChangeOperation Operation, bool SqlText,
                             int32_t Counter, int32_t Sequence, const TKeyList& Keys,
                             const TParams& Params, const std::string& SQL) {
  std::string line;
  line.reserve(TableName.size() + 64);
  line += TableName;
  line += kOperationLetters[Operation];
  if (SqlText) {
    line += "    ";
  } else {
    TLocalTime now = LocalNow();
    AppendPadded(line, now.Hour, 2);
    AppendPadded(line, now.Minute, 2);
  }
  AppendPadded(line, Counter, 10);
  AppendPadded(line, Sequence, 7);
  if (!SqlText) {
    for (const auto& key : Keys) {
      line += ';';
      line += key.Name;
      line += '=';
      AppendPadded(line, key.Value, 1);
    }
  } else {
    line += ";<SQL> " + FlattenLineBreaks(SQL) + " <SQLP> ";
    for (int i = 0; i < Params.Count(); ++i) line += RenderParam(Params[i], SQL) + ",";
    line.pop_back();
  }
  // The line is split again at its first ";" by fixed widths; a record that would come
  // apart elsewhere would be written to another table's file.
  auto split = SplitPendingLine(line);
  if (!split || split->TableName != TableName) {
    throw Exception("(Replica\xE7\xE3o de Dados) Registro fora do formato do log para a tabela " +
                    TableName + " (contador " + std::to_string(Counter) + ", sequ\xEAncia " +
                    std::to_string(Sequence) + ")");
  }
  return line;
}

std::optional<TSplitLine> SplitPendingLine(std::string_view Line) {
  size_t p = Line.find(';');
  if (p == std::string_view::npos || p < kFixedWidth) return std::nullopt;
  return TSplitLine{Line.substr(0, p - kFixedWidth), Line.substr(p - kFixedWidth)};
}

TLogFile::TLogFile(const std::string& Alias, const std::string& TableName) {
  if (SteersPath(Alias) || SteersPath(TableName)) {
    throw Exception("Nome inv\xE1lido para arquivo de log: " + FlattenLineBreaks(Alias) + "." +
                    FlattenLineBreaks(TableName));
  }
  TLocalTime today = LocalNow();
  std::string dir =
      LogRoot() + Padded(today.Year, 4) + Padded(today.Month, 2) + Padded(today.Day, 2);
  FPath = dir + kPathDelim + Alias + "." + TableName + ".log";
  TWriteFileCache& cache = WriteFileCache();
  FHandle = cache.Acquire(FPath);
  if (FHandle == 0) {
    // The day's folder may be missing, or another writer may have just made it: either
    // way the file is tried once more.
    if (!IsDirectory(dir)) MakeDirectoryPath(dir);
    FHandle = cache.Acquire(FPath);
  }
  if (FHandle == 0) throw Exception("N\xE3o foi poss\xEDvel abrir o arquivo de log " + FPath);
  FEnd = ::lseek(FHandle, 0, SEEK_END);
  if (FEnd < 0) {
    int error = errno;
    cache.Release(FPath, 0);
    throw std::system_error(error, std::generic_category(), FPath);
  }
}

TLogFile::~TLogFile() { WriteFileCache().Release(FPath, 0); }

void TLogFile::Append(std::span<const std::string_view> Records, size_t& Written) {
  constexpr size_t kBatchBytes = 64 * 1024;
  std::string batch;
  size_t inBatch = 0;
  for (std::string_view record : Records) {
    batch.append(record).append(kLineBreak);
    ++inBatch;
    if (batch.size() >= kBatchBytes) {
      WriteOut(batch);
      Written += inBatch;
      batch.clear();
      inBatch = 0;
    }
  }
  if (inBatch > 0) {
    WriteOut(batch);
    Written += inBatch;
  }
}

void TLogFile::WriteOut(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(FHandle, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      // Nobody else writes while the file is held: cut the torn batch off again, so that a
      // retry appends its records whole.
      if (done > 0) (void)::ftruncate(FHandle, FEnd);
      throw std::system_error(error, std::generic_category(), "Erro gravando " + FPath);
    }
    done += static_cast<size_t>(n);
  }
  FEnd += static_cast<off_t>(bytes.size());
}

void WriteRecord(const std::string& Alias, const std::string& TableName,
                 const std::string& Record) {
  if (TableName.empty()) return;
  std::string_view records[] = {Record};
  size_t written = 0;
  TLogFile(Alias, TableName).Append(records, written);
}

}  // namespace norvale
