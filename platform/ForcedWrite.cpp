// Forced folders along a path: the portable part of the forced writes.
#include "platform/ForcedWrite.h"

#include "platform/FileSystem.h"

namespace norvale {

void MakeDurableDirectoryPath(const std::string& Dir) {
  // Whoever made a folder, it is about to be relied on: its entry is forced either way.
  MakeDirectoryPath(Dir, [](const std::string& Parent) { ForceDirectory(Parent); });
}

}  // namespace norvale
