// Rebuilding a watched folder from the power-cut layer's trace.
#include "platform/PowerCutTesting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/File.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"

namespace norvale::testing {
namespace fs = std::filesystem;

namespace {

// A file as the folder names it: its inode, and which of the inode's lives (an inode is used
// again once its file is gone).
struct TFileId {
  // The inode number as lstat gives it; with Life it tells apart contents that one inode held
  // before and after being reused.
  uint64_t Inode = 0;
  // 0 for what Root held at Start; each "N" line of the trace raises it, so later forced writes
  // land on the new life and not the old one.
  int Life = 0;
  // Compares Inode, then Life, which lets TFileId key the std::map of contents.
  auto operator<=>(const TFileId&) const = default;
};

struct TEntry {
  bool Folder = false;
  TFileId File;
};
using TListing = std::map<std::string, TEntry>;  // by name

// Reads the whole file as bytes; raises only when it cannot be opened.
std::string ReadAll(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates first; the stream is checked after writing, so a failed open or write both raise.
void WriteAll(const fs::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
  if (!out) throw std::runtime_error("cannot write " + Path.string());
}

// lstat, so a symbolic link gives its own inode and not its target's.
uint64_t InodeOf(const fs::path& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + Path.string());
  return st.st_ino;
}

// The folder's relative path below the root: "." for the root.
std::string Relative(const fs::path& Root, const fs::path& Path) {
  const std::string relative = fs::relative(Path, Root).string();
  return relative.empty() ? "." : relative;
}

// Joins without a leading "./", so keys match the ones Relative gives: Child(".", "a") is "a",
// Child("a", "b") is "a/b".
std::string Child(const std::string& Folder, const std::string& Name) {
  return Folder == "." ? Name : Folder + "/" + Name;
}

}  // namespace

// What the disk holds: the listing of every folder and the content of every file's life.
struct TPowerCut::TState {
  // The root is "."; an empty folder still has an entry with an empty listing.
  std::map<std::string, TListing> Listings;  // by folder, relative to the root
  std::map<TFileId, std::string> Contents;
  std::map<uint64_t, int> Lives;  // the current life of each inode met
};

// fs::canonical raises when Root does not exist; mkdtemp fills in the XXXXXX of the pattern in
// place.
TPowerCut::TPowerCut(const std::string& Root) : FState(new TState) {
  FRoot = fs::canonical(Root).string();
  char pattern[] = "/tmp/norvale-powercut.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a trace folder");
  FTrace = pattern;
}

// Errors are ignored so that the destructor never raises.
TPowerCut::~TPowerCut() {
  std::error_code ignored;
  fs::remove_all(FTrace, ignored);
  delete FState;
}

// Resets the state, so every inode starts again at life 0 and earlier traces are forgotten.
std::vector<std::string> TPowerCut::Start(long KillAt) {
  *FState = TState{};
  for (auto it = fs::recursive_directory_iterator(FRoot); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    TEntry entry;
    // A link to a folder is not walked as a folder; it and other non-regular entries are skipped
    // below.
    entry.Folder = it->is_directory() && !it->is_symlink();
    entry.File = TFileId{InodeOf(path), 0};
    if (!entry.Folder && !it->is_regular_file()) continue;
    FState->Listings[Relative(FRoot, path.parent_path())][path.filename().string()] = entry;
    if (entry.Folder) {
      // Gives each folder its own, possibly empty, listing, so an empty folder is rebuilt too.
      FState->Listings[Relative(FRoot, path)];
    } else {
      FState->Contents[entry.File] = ReadAll(path);
    }
  }
  FState->Listings["."];
  std::error_code ignored;
  // Clears the previous run's trace and images.
  fs::remove_all(FTrace, ignored);
  fs::create_directories(FTrace);
  return {"LD_PRELOAD=" + ExecutableDirectory() + "powercut_shim.so",
          "NORVALE_POWERCUT_ROOT=" + FRoot, "NORVALE_POWERCUT_TRACE=" + FTrace,
          "NORVALE_POWERCUT_AT=" + std::to_string(KillAt)};
}

// The number of the last "C <n> ..." line wins, e.g. "C 12 rename a/b" gives 12; 0 when there is
// no trace.
long TPowerCut::Calls() const {
  std::ifstream in(FTrace + "/trace");
  long calls = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("C ")) calls = std::stol(line.substr(2));
  }
  return calls;
}

// The first word of the last entry, e.g. "rename" from "rename a/b"; an entry without a blank is
// returned whole.
std::string TPowerCut::LastCall() const {
  const std::vector<std::string> calls = CallList();
  return calls.empty() ? std::string() : calls.back().substr(0, calls.back().find(' '));
}

std::vector<std::string> TPowerCut::CallList() const {
  std::ifstream in(FTrace + "/trace");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    // Drops the "C <n> " prefix and keeps the call and its path.
    if (line.starts_with("C ")) calls.push_back(line.substr(line.find(' ', 2) + 1));
  }
  return calls;
}

void TPowerCut::Cut(std::mt19937* Writeback) {
  TState& disk = *FState;
  // The trace, in order: what each forced write made last.
  std::ifstream trace(FTrace + "/trace");
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    char kind = 0;
    fields >> kind;
    if (kind == 'N') {
      uint64_t inode = 0;
      // An "N" line starts a new life of the inode, whose contents are then kept apart from the
      // old ones.
      fields >> inode;
      ++disk.Lives[inode];
    } else if (kind == 'F' || kind == 'M') {
      uint64_t inode = 0;
      long image = 0;
      size_t fileSize = 0;
      fields >> inode >> image >> fileSize;
      const TFileId id{inode, disk.Lives[inode]};
      // The image file i<image> holds the bytes; it is padded with zero bytes or cut to the file's
      // size at the forced write.
      std::string now = ReadAll(FTrace + "/i" + std::to_string(image));
      now.resize(fileSize, '\0');
      // "F" forces the whole file; "M" forces only the range [at, at+size) and keeps the earlier
      // forced bytes elsewhere.
      if (kind == 'F') {
        disk.Contents[id] = std::move(now);
        continue;
      }
      size_t at = 0, size = 0;
      fields >> at >> size;
      std::string& content = disk.Contents[id];
      content.resize(now.size(), '\0');
      if (at < now.size()) {
        // E.g. forced "abcdef", an "M" with size 4, at 1, size 2 and image "wxyz": content becomes
        // "abcd", then "axyd".
        const size_t end = std::min(now.size(), at + size);
        content.replace(at, end - at, now, at, end - at);
      }
    } else if (kind == 'D') {
      std::string folder;
      long image = 0;
      fields >> folder >> image;
      TListing listing;
      // Each line is "<kind> <inode> <name>", kind 'd' for a folder; getline keeps names that
      // contain blanks.
      std::istringstream entries(ReadAll(FTrace + "/i" + std::to_string(image)));
      for (std::string entryLine; std::getline(entries, entryLine);) {
        std::istringstream entryFields(entryLine);
        char entryKind = 0;
        uint64_t inode = 0;
        entryFields >> entryKind >> inode;
        std::string name;
        std::getline(entryFields, name);
        name.erase(0, 1);  // the blank before the name
        TEntry entry;
        entry.Folder = entryKind == 'd';
        entry.File = TFileId{inode, entry.Folder ? 0 : disk.Lives[inode]};
        listing[name] = entry;
      }
      // A forced folder image replaces the whole listing, so entries it lacks are gone.
      disk.Listings[folder] = std::move(listing);
    }
  }

  // What the folder holds now, for the writes the system may have made on its own.
  std::map<std::string, TListing> nowListings{{".", {}}};
  std::map<TFileId, std::string> nowContents;
  std::vector<fs::path> nowFiles;
  for (auto it = fs::recursive_directory_iterator(FRoot); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    TEntry entry;
    entry.Folder = it->is_directory() && !it->is_symlink();
    if (!entry.Folder && !it->is_regular_file()) continue;
    const uint64_t inode = InodeOf(path);
    // Uses the life reached in the trace, so the current bytes are compared with the forced bytes
    // of the same life.
    entry.File = TFileId{inode, entry.Folder ? 0 : disk.Lives[inode]};
    nowListings[Relative(FRoot, path.parent_path())][path.filename().string()] = entry;
    if (entry.Folder) {
      nowListings[Relative(FRoot, path)];
    } else {
      nowContents[entry.File] = ReadAll(path);
      nowFiles.push_back(path);
    }
  }

  // The machine's restart forgets the locks of the files (they live in memory).
  for (const fs::path& file : nowFiles) {
    const std::string name = "norvale.handcache." + FileIdentityPath(file.string());
    std::string dotted = name;
    // Slashes become dots before FileNameOf; a lock file that is not there is ignored.
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    std::error_code ignored;
    fs::remove(TNamedLock::Directory() + "/norvale-lock." + TNamedLock::FileNameOf(dotted),
               ignored);
  }

  // Always false without Writeback, so Cut then keeps only forced state.
  auto coin = [&] { return Writeback && std::uniform_int_distribution<int>(0, 1)(*Writeback); };
  // The content a file's life keeps.
  auto contentOf = [&](const TFileId& Id) {
    auto forced = disk.Contents.find(Id);
    std::string content = forced == disk.Contents.end() ? std::string() : forced->second;
    auto now = nowContents.find(Id);
    // Without Writeback, for a file gone from the folder or unchanged since forced, the forced
    // content stands; a life never forced is empty.
    if (!Writeback || now == nowContents.end() || now->second == content) return content;
    const std::string& current = now->second;
    if (current.size() > content.size() && current.compare(0, content.size(), content) == 0) {
      // Grew by appends: the system wrote some of them back, up to any byte.
      const int choice = std::uniform_int_distribution<int>(0, 2)(*Writeback);
      size_t keep = content.size();
      if (choice == 1) keep = current.size();
      if (choice == 2) {
        keep = std::uniform_int_distribution<size_t>(content.size(), current.size())(*Writeback);
      }
      return current.substr(0, keep);
    }
    // Changed elsewhere: page by page, as forced or as now.
    constexpr size_t kPage = 4096;
    // The coin chooses the result's size first; then each 4096-byte page comes from either side,
    // zero-padded where that side is shorter. Forced 5000 bytes and 3000 now, size 5000: bytes
    // 4096 to 5000 are forced or zeros.
    std::string mixed = coin() ? current : content;
    const size_t size = mixed.size();
    std::string forcedPadded = content, currentPadded = current;
    forcedPadded.resize(std::max(size, content.size()), '\0');
    currentPadded.resize(std::max(size, current.size()), '\0');
    for (size_t page = 0; page < size; page += kPage) {
      const std::string& from = coin() ? currentPadded : forcedPadded;
      mixed.replace(page, std::min(kPage, size - page), from, page, std::min(kPage, size - page));
    }
    return mixed;
  };

  // Root is rebuilt from the folders' listings, the root's own entry being on the disk.
  std::map<std::string, TListing> chosen;
  std::vector<std::string> folders{"."};
  // Breadth-first from the root: only folders reached through the chosen listings are rebuilt,
  // each with its forced listing or, on a coin, the present one.
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string folder = folders[i];  // a copy: the list grows below
    auto forced = disk.Listings.find(folder);
    auto now = nowListings.find(folder);
    // A folder with no forced listing starts empty.
    TListing listing = forced == disk.Listings.end() ? TListing{} : forced->second;
    if (now != nowListings.end() && coin()) listing = now->second;
    for (const auto& [name, entry] : listing) {
      if (entry.Folder) folders.push_back(Child(folder, name));
    }
    chosen[folder] = std::move(listing);
  }
  std::map<std::string, std::string> files;  // relative path -> content
  for (const auto& [folder, listing] : chosen) {
    for (const auto& [name, entry] : listing) {
      if (!entry.Folder) files[Child(folder, name)] = contentOf(entry.File);
    }
  }
  // Empties Root but keeps the folder itself.
  for (const fs::directory_entry& entry : fs::directory_iterator(FRoot)) {
    fs::remove_all(entry.path());
  }
  for (const auto& [folder, listing] : chosen) fs::create_directories(fs::path(FRoot) / folder);
  // Folders exist by now, so every file's parent is there to write into.
  for (const auto& [path, content] : files) WriteAll(fs::path(FRoot) / path, content);
}

// Checks for /proc only, as the header says the layer needs it.
bool HasPowerCutLayer() { return fs::exists("/proc/self/fd"); }

}  // namespace norvale::testing
