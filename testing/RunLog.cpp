// The window's run log as its tests expect it.
#include "testing/RunLog.h"

namespace norvale::testing {

// Overwrites the four characters after each line's first one with "hhnn", so "d1234x\r\nd5678y"
// becomes "dhhnnx\r\ndhhnny". Lines are split only at "\r\n", and a line is changed only when more
// than five characters remain from its start to the end of Log.
std::string WithoutTimes(std::string Log) {
  for (size_t start = 0; start < Log.size();) {
    if (Log.size() - start > 5) Log.replace(start + 1, 4, "hhnn");
    const size_t end = Log.find("\r\n", start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return Log;
}

// Ends every line, the last one included, with "\r\n". An empty list gives "".
std::string Records(const std::vector<std::string>& Lines) {
  std::string out;
  for (const std::string& line : Lines) out += line + "\r\n";
  return out;
}

// Each line already carries "hhnn" at the place where WithoutTimes masks a log.
std::string WholeRunLog() {
  return Records({
      "dhhnn00000000000000000;IMPOSTO_PRODUTO=99",
      "dhhnn00000000000000001;IMPOSTO_PRODUTO=100",
      "ihhnn00000000000000002;IMPOSTO_PRODUTO=101",
      "ihhnn00000000000000003;IMPOSTO_PRODUTO=102",
      "ihhnn00000000000000004;IMPOSTO_PRODUTO=103",
      "dhhnn00000000010000005;IMPOSTO_PRODUTO=50",
      "ihhnn00000000010000006;IMPOSTO_PRODUTO=104",
      "ihhnn00000000010000007;IMPOSTO_PRODUTO=105",
      "ihhnn00000000010000008;IMPOSTO_PRODUTO=106",
  });
}

}  // namespace norvale::testing
