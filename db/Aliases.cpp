// A minimal INI reader: [section] headers and key=value lines; ';' or '#' start a comment
// line; blanks around names and values are dropped; section and key names ignore case; a
// UTF-8 byte-order mark is skipped. Any other line is an error.
#include "db/Aliases.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "db/PostgresEngine.h"
#include "platform/Exception.h"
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

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A mistake in the file names the file and the line, but never shows the line: it may hold a
// password.
[[noreturn]] void FailAt(const std::string& file, int line, const char* what) {
  throw Exception(file + ", line " + std::to_string(line) + ": " + what);
}

// The keys of the section named `alias`, or nothing when the file or the section is missing.
// Every line of the file must be blank, a comment, a section header or a setting: a mistake
// that hid the alias's section would otherwise send the program to another database.
std::optional<std::map<std::string, std::string>> ReadSection(const std::string& file,
                                                              const std::string& alias) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ignored;
    if (std::filesystem::exists(file, ignored)) throw Exception("Cannot read " + file);
    return std::nullopt;
  }
  std::optional<std::map<std::string, std::string>> found;
  bool inside = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind(kUtf8ByteOrderMark, 0) == 0) {
      line.erase(0, sizeof kUtf8ByteOrderMark - 1);  // written by some Windows editors
    }
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') FailAt(file, number, "a section header must end with \"]\"");
      inside = SameText(Trim(line.substr(1, line.size() - 2)), alias);
      if (inside && !found) found.emplace();
      continue;
    }
    // A name is one word: "conninfo host=h" is a forgotten "=", not a setting "conninfo host".
    size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (eq == std::string::npos || name.find_first_of(" \t") != std::string::npos) {
      FailAt(file, number, "neither a [section] header, a comment nor a name=value setting");
    }
    if (name.empty()) FailAt(file, number, "a setting without a name");
    // The first occurrence of a key wins, as the first section of a name does.
    if (inside) found->emplace(Lower(name), Trim(line.substr(eq + 1)));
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
    if (!FileExists(target.path)) {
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
    target.path = !path.empty() && path[0] == kPathDelim ? path : directory + path;
    if (!FileExists(target.path)) {
      throw Exception("Alias '" + alias + "': database file " + target.path + " not found");
    }
  } else if (engine == "postgresql") {
    target.engine = AliasTarget::Engine::kPostgres;
    auto conninfo = get("conninfo");
    if (!conninfo) throw Exception("Alias '" + alias + "': no conninfo in " + ini);
    if (auto fault = engine::ConninfoFault(*conninfo)) {
      throw Exception("Alias '" + alias + "': the conninfo in " + ini + " cannot be read (" +
                      *fault + ")");
    }
    target.conninfo = *conninfo;
  } else {
    throw Exception("Alias '" + alias + "': unknown engine '" + engine + "' in " + ini);
  }
  return target;
}

}  // namespace norvale
