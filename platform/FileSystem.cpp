// The file-system operations that are the same on every platform, built on the native ones.
#include "platform/FileSystem.h"

#include <algorithm>

#include "platform/Exception.h"

namespace norvale {

void MakeDirectoryPath(const std::string& Dir,
                       const std::function<void(const std::string& Parent)>& Made) {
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
  MakeDirectoryPath(parent, Made);
  // A failure shows up when the caller opens a file in it; nothing to report here.
  if ((MakeDirectory(dir) || IsDirectory(dir)) && Made) Made(parent);
}

}  // namespace norvale
