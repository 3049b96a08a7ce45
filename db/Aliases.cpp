// A minimal INI reader: [section] headers and key=value lines; ';' or '#' start a comment
// line; blanks around names and values are dropped; section and key names ignore case.
#include "db/Aliases.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace norvale {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return s;
}

// The keys of the section named `alias`, or nothing when the file or the section is missing.
std::optional<std::map<std::string, std::string>> ReadSection(const std::string& file,
                                                              const std::string& alias) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<std::map<std::string, std::string>> found;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      inside = close != std::string::npos && SameText(Trim(line.substr(1, close - 1)), alias);
      if (inside && !found) found.emplace();
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    // The first occurrence of a key wins, as the first section of a name does.
    found->emplace(Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace

AliasTarget ResolveAlias(const std::string& alias, const std::string& directory) {
  const std::string ini = directory + "aliases.ini";
  AliasTarget target;
  auto section = ReadSection(ini, alias);
  if (!section) {
    target.path = directory + alias + ".db";
    if (!IsRegularFile(target.path)) {
      throw Exception("Unknown alias '" + alias + "': no section in " + ini + " and no file " +
                      target.path);
    }
    return target;
  }
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = section->find(key);
    if (it == section->end()) return std::nullopt;
    return it->second;
  };
  target.password = get("password");
  std::string engine = Lower(get("engine").value_or("sqlite"));
  if (engine == "sqlite") {
    std::string path = get("path").value_or(alias + ".db");
    // An absolute path stands as it is: /x.db, and on Windows also C:\x.db or \x.db.
    const bool absolute =
        !path.empty() && (IsPathDelimiter(path[0]) || std::filesystem::path(path).is_absolute());
    target.path = absolute ? path : directory + path;
    if (!IsRegularFile(target.path)) {
      throw Exception("Alias '" + alias + "': database file " + target.path + " not found");
    }
  } else if (engine == "postgresql") {
    target.engine = AliasTarget::Engine::kPostgres;
    auto conninfo = get("conninfo");
    if (!conninfo) throw Exception("Alias '" + alias + "': no conninfo in " + ini);
    target.conninfo = *conninfo;
  } else {
    throw Exception("Alias '" + alias + "': unknown engine '" + engine + "' in " + ini);
  }
  return target;
}

}  // namespace norvale
