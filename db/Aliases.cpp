// A minimal INI reader: [section] headers and key=value lines; ';' or '#' start a comment
// line; blanks around names and values are dropped; section and key names ignore case; a
// UTF-8 byte-order mark is skipped. Any other line is an error.
#include "db/Aliases.h"

#include <map>
#include <sstream>
#include <system_error>

#include "db/PostgresEngine.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {

namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

using TSection = std::map<std::string, std::string>;  // by lower-case key

bool FileExists(const std::string& Path) {
  // A file that cannot even be looked at is not there for us.
  return IsRegularFile(Path);
}

// A mistake in the file names the file and the line, but never shows the line: it may hold a
// password.
[[noreturn]] void FailAt(const std::string& File, int Line, const char* What) {
  throw Exception(File + ", line " + std::to_string(Line) + ": " + What);
}

// The keys of the section named Alias, or nothing when the file or the section is missing.
// Every line of the file must be blank, a comment, a section header or a setting: a mistake
// that hid the alias's section would otherwise send the program to another database.
std::optional<TSection> ReadSection(const std::string& File, const std::string& Alias) {
  if (!IsRegularFile(File) && !IsDirectory(File)) return std::nullopt;
  std::istringstream in;
  try {
    in.str(ReadWholeFile(File));
  } catch (const std::system_error&) {
    throw Exception("Cannot read " + File);
  }
  std::optional<TSection> found;
  bool inside = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind(kUtf8ByteOrderMark, 0) == 0) {
      line.erase(0, sizeof kUtf8ByteOrderMark - 1);  // written by some Windows editors
    }
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') FailAt(File, number, "a section header must end with \"]\"");
      inside = SameText(Trim(std::string_view(line).substr(1, line.size() - 2)), Alias);
      if (inside && !found) found.emplace();
      continue;
    }
    // A name is one word: "conninfo host=h" is a forgotten "=", not a setting "conninfo host".
    size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (eq == std::string::npos || name.find_first_of(" \t") != std::string::npos) {
      FailAt(File, number, "neither a [section] header, a comment nor a name=value setting");
    }
    if (name.empty()) FailAt(File, number, "a setting without a name");
    // The first occurrence of a key wins, as the first section of a name does.
    if (inside) found->emplace(LowerCase(name), Trim(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace

TAliasTarget ResolveAlias(const std::string& Alias, const std::string& Directory) {
  const std::string ini = Directory + "aliases.ini";
  TAliasTarget target;
  std::optional<TSection> section = ReadSection(ini, Alias);
  if (!section) {
    target.Path = Directory + Alias + ".db";
    if (!FileExists(target.Path)) {
      throw Exception("Unknown alias '" + Alias + "': no section in " + ini + " and no file " +
                      target.Path);
    }
    return target;
  }
  auto get = [&](const char* Key) -> std::optional<std::string> {
    auto it = section->find(Key);
    if (it == section->end()) return std::nullopt;
    return it->second;
  };
  target.Password = get("password");
  const std::string engine = LowerCase(get("engine").value_or("sqlite"));
  if (engine == "sqlite") {
    const std::string path = get("path").value_or(Alias + ".db");
    // An absolute path stands as it is: /x.db, and on Windows also C:\x.db or \x.db.
    const bool absolute = !path.empty() && (IsPathDelimiter(path[0]) || IsAbsolutePath(path));
    target.Path = absolute ? path : Directory + path;
    if (!FileExists(target.Path)) {
      throw Exception("Alias '" + Alias + "': database file " + target.Path + " not found");
    }
  } else if (engine == "postgresql") {
    target.Engine = aePostgres;
    std::optional<std::string> conninfo = get("conninfo");
    if (!conninfo) throw Exception("Alias '" + Alias + "': no conninfo in " + ini);
    if (std::optional<std::string> fault = engine::ConninfoFault(*conninfo)) {
      throw Exception("Alias '" + Alias + "': the conninfo in " + ini + " cannot be read (" +
                      *fault + ")");
    }
    target.Conninfo = *conninfo;
  } else {
    throw Exception("Alias '" + Alias + "': unknown engine '" + engine + "' in " + ini);
  }
  return target;
}

}  // namespace norvale
