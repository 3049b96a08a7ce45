// The Windows programs as Explorer shows them and as Windows starts them: each carries the
// program's icon, a manifest that asks for the common controls of version 6 and says how the
// program meets screen scaling, and the project's version for its Details tab.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/Paths.h"
#include "platform/WidePath.h"

namespace norvale {
namespace {

// The resource 1 of the type (a number), as bytes.
std::string Resource(HMODULE Module, WORD Type) {
  HRSRC found = ::FindResourceW(Module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(Type));
  if (found == nullptr) return {};
  const void* data = ::LockResource(::LoadResource(Module, found));
  return std::string(static_cast<const char*>(data), ::SizeofResource(Module, found));
}

std::string VersionString(const std::wstring& Path, const wchar_t* Name) {
  DWORD ignored = 0;
  std::string block(::GetFileVersionInfoSizeW(Path.c_str(), &ignored), '\0');
  if (block.empty() ||
      !::GetFileVersionInfoW(Path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
    return {};
  }
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\041604B0\\") + Name;
  if (!::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return {};
  }
  return NarrowPath(std::wstring(value, length > 0 ? length - 1 : 0));
}

TEST(ProgramResources, IconManifestAndVersion) {
  for (const char* program : {"norvale-impostos.exe", "norvale-replay.exe"}) {
    SCOPED_TRACE(program);
    const std::wstring path = WidePath(ExecutableDirectory() + program);
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    constexpr WORD kGroupIcon = 14, kManifest = 24;  // RT_GROUP_ICON, RT_MANIFEST
    EXPECT_FALSE(Resource(module, kGroupIcon).empty());
    const std::string manifest = Resource(module, kManifest);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<dpiAware"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    ::FreeLibrary(module);
    EXPECT_EQ(VersionString(path, L"ProductVersion"), NORVALE_VERSION);
    EXPECT_EQ(VersionString(path, L"OriginalFilename"), program);
    // The description carries its accents whole (the resource script is UTF-8).
    EXPECT_NE(VersionString(path, L"FileDescription").find("\xC3\xA7\xC3\xA3o"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvale
