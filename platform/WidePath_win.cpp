// UTF-8 <-> UTF-16 conversion of paths (Windows).
#include <windows.h>

#include "platform/WidePath.h"

namespace norvale {
namespace {

// Converts in two passes: the first measures, the second fills; a failed conversion (n <= 0)
// yields an empty string.
std::wstring ToWide(UINT CodePage, DWORD Flags, std::string_view Text) {
  if (Text.empty()) return std::wstring();
  const int size = static_cast<int>(Text.size());
  const int n = ::MultiByteToWideChar(CodePage, Flags, Text.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CodePage, Flags, Text.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring WidePath(std::string_view Path) {
  // Handled first, because an empty result from ToWide means failure.
  if (Path.empty()) return std::wstring();
  std::wstring wide = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, Path);
  // Text that MB_ERR_INVALID_CHARS rejects as UTF-8 is read again in the ANSI code page.
  return wide.empty() ? ToWide(CP_ACP, 0, Path) : wide;
}

std::string NarrowPath(std::wstring_view Path) {
  if (Path.empty()) return std::string();
  const int size = static_cast<int>(Path.size());
  // Same two passes as ToWide: measure with no buffer, then fill; failure gives an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, Path.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Path.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace norvale
