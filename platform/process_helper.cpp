// A second program for the tests of child processes: it shows what it was started with and
// ends as it is told.
//   process_helper echo <arguments...>   prints each argument as "[argument]", then "end"
//   process_helper env <name>            prints "[value]" of the variable, or "unset"
//   process_helper exit <status>         ends with that status
//   process_helper wait                  says "waiting" and waits to be killed
//   process_helper lock <name>           takes the named lock, says "locked" (or "refused")
//                                        and holds it until it is killed
//   process_helper files <folder> <step>...  works on files below the folder through the
//                                        platform's calls, one step at a time, then says "done":
//     append:<file>:<text>   opens the file for appending (once) and appends the text
//     force:<file>           forces its data      forcedir:<folder>   forces a folder's entries
//     map:<file>:<size>      maps its first bytes poke:<file>:<at>:<text>  copies into the map
//     forcemap:<file>:<at>:<size>  forces a mapped range
//     rename:<from>:<to>     remove:<file>        mkdirs:<folder>     durabledirs:<folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/File.h"
#include "platform/FileMapping.h"
#include "platform/FileSystem.h"
#include "platform/ForcedWrite.h"
#include "platform/NamedLock.h"
#include "platform/Process.h"

namespace {

// The steps of "files", each "<verb>:<argument>:...", on paths below Folder ("." is Folder).
int WorkOnFiles(const std::string& Folder, const std::vector<std::string>& Steps) {
  using namespace norvale;
  std::map<std::string, THandle> files;
  std::map<std::string, std::unique_ptr<TFileMapping>> mappings;
  auto pathOf = [&](const std::string& Name) {
    return Name == "." ? Folder : Folder + kPathDelim + Name;
  };
  auto file = [&](const std::string& Name) {
    THandle& handle = files[Name];
    if (handle == 0) handle = OpenAppendFile(pathOf(Name), false);
    return handle;
  };
  for (const std::string& step : Steps) {
    // The text of append and poke, their last part, may hold ":".
    const std::string first = step.substr(0, step.find(':'));
    const size_t limit = first == "append" ? 3 : first == "poke" ? 4 : step.size() + 1;
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t colon; parts.size() + 1 < limit && (colon = step.find(':', from)) != step.npos;
         from = colon + 1) {
      parts.push_back(step.substr(from, colon - from));
    }
    parts.push_back(step.substr(from));
    const std::string& verb = parts[0];
    auto number = [&](size_t I) { return static_cast<size_t>(std::stoull(parts.at(I))); };
    if (verb == "append") {
      AppendToFile(file(parts.at(1)), parts.at(2), parts[1]);
    } else if (verb == "force") {
      ForceFileData(file(parts.at(1)), parts[1]);
    } else if (verb == "forcedir") {
      ForceDirectory(pathOf(parts.at(1)));
    } else if (verb == "map") {
      mappings[parts.at(1)] = std::make_unique<TFileMapping>(file(parts[1]), number(2), parts[1]);
    } else if (verb == "poke") {
      std::memcpy(mappings.at(parts.at(1))->Data() + number(2), parts.at(3).data(),
                  parts[3].size());
    } else if (verb == "forcemap") {
      ForceMappedRange(*mappings.at(parts.at(1)), number(2), number(3), file(parts[1]), parts[1]);
    } else if (verb == "rename") {
      RenameFile(pathOf(parts.at(1)), pathOf(parts.at(2)));
    } else if (verb == "remove") {
      RemoveFile(pathOf(parts.at(1)));
    } else if (verb == "mkdirs") {
      MakeDirectoryPath(pathOf(parts.at(1)));
    } else if (verb == "durabledirs") {
      MakeDurableDirectoryPath(pathOf(parts.at(1)));
    } else {
      std::fprintf(stderr, "process_helper: unknown step %s\n", step.c_str());
      return 64;
    }
  }
  mappings.clear();
  for (auto& [name, handle] : files) CloseFile(handle);
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") {
    // As UTF-8, also where the C runtime's argv cannot hold a letter.
    const std::vector<std::string> arguments = norvale::ProgramArguments(argc, argv);
    for (size_t i = 1; i < arguments.size(); ++i) std::printf("[%s]\n", arguments[i].c_str());
    std::printf("end\n");
    return 0;
  }
  if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    if (value == nullptr) {
      std::printf("unset\n");
    } else {
      std::printf("[%s]\n", value);
    }
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "files" && argc >= 3) {
    const std::vector<std::string> arguments = norvale::ProgramArguments(argc, argv);
    try {
      return WorkOnFiles(arguments[1], {arguments.begin() + 2, arguments.end()});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "process_helper: %s\n", e.what());
      return 1;
    }
  }
  if (mode == "wait" || (mode == "lock" && argc == 3)) {
    if (mode == "lock") {
      static norvale::TNamedLock lock(argv[2]);  // held, not freed, until the process is killed
      std::printf("%s\n",
                  lock.Lock(norvale::kInfinite) == norvale::lrLocked ? "locked" : "refused");
    } else {
      std::printf("waiting\n");
    }
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::fputs(
      "usage: process_helper echo <arguments...> | env <name> | exit <status> | wait | lock "
      "<name> | files <folder> <step>...\n",
      stderr);
  return 64;
}
