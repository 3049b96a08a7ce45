// Fuzzes the change logger against its oracle (changelog/ChangeLogOracle.h): the input's bytes
// choose statements of every form the logger meets, which run on SQLite under its session
// extension. A changed row that no record names, a record of a statement's text that does not
// read back as written, or a record left by a statement the logger refused ends the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "changelog/ChangeLogOracle.h"
#include "changelog/Module.h"
#include "testing/TempDir.h"

namespace {

// Statements per input: enough for one to see what another changed.
constexpr int kStatements = 8;

struct TFixture {
  norvale::TTempDir Dir{"norvale-oracle-fuzz"};
  norvale::TChangeLogModule Logs{Dir.Path() + "logs"};
  norvale::testing::TChangeLogOracle Oracle{Dir.Path()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TFixture* fixture = new TFixture;  // lives for the whole fuzzing run
  fixture->Oracle.Reset();
  norvale::testing::TByteChoices choices(
      std::string_view(reinterpret_cast<const char*>(Data), Size));
  for (int i = 0; i < kStatements && choices.More(); ++i) {
    if (const std::optional<std::string> wrong = fixture->Oracle.Step(choices)) {
      std::fprintf(stderr, "%s\n", wrong->c_str());
      std::abort();
    }
  }
  return 0;
}
