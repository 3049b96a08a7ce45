// Forced folders along a path: the portable part of the forced writes.
#include "platform/ForcedWrite.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/FileSystem.h"

namespace norvale {

void MakeDurableDirectoryPath(const std::string& Dir) {
  if (Dir.empty()) throw Exception("Erro criando diret\xF3rio");
  std::string dir = Dir;
  if (IsPathDelimiter(dir.back())) dir.pop_back();
  if (dir.size() < 3 || IsDirectory(dir)) return;
  auto slash = std::find_if(dir.rbegin(), dir.rend(), IsPathDelimiter);
  std::string parent(dir.begin(), slash.base());  // empty when Dir has no separator
  if (parent == dir || parent.empty()) {
    (void)MakeDirectory(dir);
    return;
  }
  MakeDurableDirectoryPath(parent);
  // Whoever made it, the folder is about to be relied on: its entry is forced either way. A
  // folder that could not be made shows up when a file is opened in it.
  if (MakeDirectory(dir) || IsDirectory(dir)) ForceDirectory(parent);
}

}  // namespace norvale
