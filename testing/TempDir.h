// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes: where tests and benchmarks keep their databases and log files.
#pragma once

#include <string>

namespace norvale {

// Folder names that the program's users have, as UTF-8 like every path in the program: letters
// of the ANSI code page of a Brazilian Windows ("Área de Trabalho", "Impostos São Paulo"), and
// letters that no single code page holds ("Łódź Документы"). Tests make their folders under
// them.
inline constexpr char kDesktopFolderName[] = "\xC3\x81rea de Trabalho";
inline constexpr char kAccentedFolderName[] = "Impostos S\xC3\xA3o Paulo";
inline constexpr char kForeignFolderName[] =
    "\xC5\x81\xC3\xB3"
    "d\xC5\xBA \xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";

// Not thread-safe: one thread uses a folder object.
class TTempDir {
 public:
  // The folder is named after Stem plus a unique suffix.
  explicit TTempDir(const std::string& Stem = "norvale");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder's path, ending with the path separator.
  const std::string& Path() const { return FPath; }

  // Writes a file of the folder (its name relative to the folder) with the given text.
  void Write(const std::string& Name, const std::string& Text) const;

 private:
  std::string FPath;
};

}  // namespace norvale
