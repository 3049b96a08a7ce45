// A strict INI reader for aliases.ini: [section] headers and key=value lines; ';' or '#' start a
// comment line; blanks around names and values are dropped; section and key names ignore case;
// a UTF-8 byte-order mark is skipped. Any other line, an unknown key, a key of another engine, a
// key or a section given twice is an error: each of them could send the program to another
// database than the one meant.
#include "db/Aliases.h"

#include <map>
#include <system_error>
#include <vector>

#include "db/PostgresEngine.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {

namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The keys a section may hold, and the engine each belongs to (none: every engine).
struct TKeyRule {
  const char* Name;
  const char* Engine;
};
constexpr TKeyRule kKeys[] = {
    {"engine", nullptr},
    {"path", "sqlite"},
    {"conninfo", "postgresql"},
    {"password", "postgresql"},
};

struct TSetting {
  std::string Value;
  int Line = 0;
};
using TSection = std::map<std::string, TSetting>;  // by lower-case key

// What the file says: its sections by lower-case name, and their names as written.
struct TIniFile {
  std::map<std::string, TSection> Sections;
  std::vector<std::string> Names;
};

// A mistake in the file names the file and the line, but never shows the line's value: it may
// hold a password.
[[noreturn]] void FailAt(const std::string& File, int Line, const std::string& What) {
  throw Exception(File + ", line " + std::to_string(Line) + ": " + What);
}

const TKeyRule* FindKey(const std::string& Name) {
  for (const TKeyRule& rule : kKeys) {
    if (Name == rule.Name) return &rule;
  }
  return nullptr;
}

// The whole file, or nothing when there is none.
std::optional<std::string> ReadIniText(const std::string& File) {
  if (!IsRegularFile(File) && !IsDirectory(File)) return std::nullopt;
  try {
    return ReadWholeFile(File);
  } catch (const std::system_error&) {
    throw Exception("Cannot read " + File);
  }
}

TIniFile ParseIni(const std::string& File, const std::string& Text) {
  TIniFile ini;
  TSection* section = nullptr;
  size_t from = 0;
  for (int number = 1; from < Text.size(); ++number) {
    size_t end = Text.find('\n', from);
    if (end == std::string::npos) end = Text.size();
    std::string_view raw(Text.data() + from, end - from);
    from = end + 1;
    if (number == 1 && raw.substr(0, 3) == kUtf8ByteOrderMark) {
      raw.remove_prefix(3);  // written by some Windows editors
    }
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') FailAt(File, number, "a section header must end with \"]\"");
      const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
      if (name.empty()) FailAt(File, number, "a section without a name");
      auto [it, added] = ini.Sections.try_emplace(LowerCase(name));
      if (!added) FailAt(File, number, "a second section [" + name + "]");
      ini.Names.push_back(name);
      section = &it->second;
      continue;
    }
    // A name is one word: "conninfo host=h" is a forgotten "=", not a setting "conninfo host".
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (eq == std::string::npos || name.find_first_of(" \t") != std::string::npos) {
      FailAt(File, number, "neither a [section] header, a comment nor a name=value setting");
    }
    if (name.empty()) FailAt(File, number, "a setting without a name");
    const std::string key = LowerCase(name);
    if (!FindKey(key)) {
      FailAt(File, number,
             "unknown key \"" + name + "\" (the keys are engine, path, conninfo and password)");
    }
    if (!section) FailAt(File, number, "the setting \"" + name + "\" comes before any [section]");
    if (!section->try_emplace(key, TSetting{Trim(line.substr(eq + 1)), number}).second) {
      FailAt(File, number, "the key \"" + name + "\" is given twice in its section");
    }
  }
  return ini;
}

}  // namespace

TAliasTarget ResolveAlias(const std::string& Alias, const std::string& Directory) {
  const std::string ini = Directory + "aliases.ini";
  TAliasTarget target;
  const std::optional<std::string> text = ReadIniText(ini);
  const TIniFile file = text ? ParseIni(ini, *text) : TIniFile();
  // The embedded <alias>.db stands in only where nothing names any database: no aliases.ini,
  // or one that holds comments alone (the example shipped with the program). A file with
  // sections but none for the alias is a mistake (a misspelt name, say) that would otherwise
  // run on the demo database in silence.
  if (file.Sections.empty()) {
    target.Path = Directory + Alias + ".db";
    if (!IsRegularFile(target.Path)) {
      throw Exception("Unknown alias '" + Alias + "': no section in " + ini + " and no file " +
                      target.Path);
    }
    return target;
  }
  const auto found = file.Sections.find(LowerCase(Alias));
  if (found == file.Sections.end()) {
    std::string names;
    for (const std::string& name : file.Names) names += (names.empty() ? "[" : ", [") + name + "]";
    throw Exception("Unknown alias '" + Alias + "': " + ini + " has no section [" + Alias +
                    "] (its sections: " + names + ")");
  }
  const TSection& section = found->second;
  auto get = [&](const char* Key) -> std::optional<std::string> {
    auto it = section.find(Key);
    if (it == section.end()) return std::nullopt;
    return it->second.Value;
  };
  const std::string engine = LowerCase(get("engine").value_or("sqlite"));
  if (engine != "sqlite" && engine != "postgresql") {
    throw Exception("Alias '" + Alias + "': unknown engine '" + engine + "' in " + ini);
  }
  // A key of the other engine means the section is not what its writer thinks: a conninfo
  // without engine=postgresql would otherwise open <alias>.db.
  for (const auto& [key, setting] : section) {
    const TKeyRule* rule = FindKey(key);
    if (rule->Engine && engine != rule->Engine) {
      FailAt(ini, setting.Line,
             "the key \"" + key + "\" belongs to engine=" + rule->Engine + ", but the section [" +
                 Alias + "] has engine=" + engine);
    }
  }
  if (engine == "sqlite") {
    const std::string path = get("path").value_or(Alias + ".db");
    // An absolute path stands as it is: /x.db, and on Windows also C:\x.db or \x.db.
    const bool absolute = !path.empty() && (IsPathDelimiter(path[0]) || IsAbsolutePath(path));
    target.Path = absolute ? path : Directory + path;
    if (!IsRegularFile(target.Path)) {
      throw Exception("Alias '" + Alias + "': database file " + target.Path + " not found");
    }
  } else {
    target.Engine = aePostgres;
    target.Password = get("password");
    std::optional<std::string> conninfo = get("conninfo");
    if (!conninfo) throw Exception("Alias '" + Alias + "': no conninfo in " + ini);
    if (std::optional<std::string> fault = engine::ConninfoFault(*conninfo)) {
      throw Exception("Alias '" + Alias + "': the conninfo in " + ini + " cannot be read (" +
                      *fault + ")");
    }
    target.Conninfo = *conninfo;
  }
  return target;
}

}  // namespace norvale
