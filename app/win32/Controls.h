// The window's simple controls over the Win32 API: the bitmap button (a push button drawn with
// a retry glyph beside its caption) and the status bar with one simple text area. Both are
// children of the form, which destroys them with itself. Not thread-safe: they live on the
// thread of their window.
#pragma once

#include <windows.h>

#include <string>

namespace norvale {

// A push button drawn by its parent: the parent hands its WM_DRAWITEM for the button to Draw.
// Clicks reach the parent as WM_COMMAND BN_CLICKED with the button's Id; the letter after "&"
// in the caption, pressed with Alt, clicks it through the dialog keys of the message loop.
class TBitBtn {
 public:
  TBitBtn(HWND Parent, int Id, const RECT& Bounds, const std::string& Caption, HFONT Font);
  TBitBtn(const TBitBtn&) = delete;
  TBitBtn& operator=(const TBitBtn&) = delete;

  HWND Handle() const { return FHandle; }
  std::string Caption() const;
  // Presses and releases the button as a mouse click does.
  void Click() const;
  void Draw(const DRAWITEMSTRUCT& Item) const;

 private:
  HWND FHandle;
};

// A status bar with one simple text area, docked along the bottom edge of its parent.
class TStatusBar {
 public:
  static constexpr int kHeight = 19;

  TStatusBar(HWND Parent, int Id, HFONT Font);
  TStatusBar(const TStatusBar&) = delete;
  TStatusBar& operator=(const TStatusBar&) = delete;

  HWND Handle() const { return FHandle; }
  bool Visible() const;
  void SetVisible(bool Visible);
  const std::string& SimpleText() const { return FSimpleText; }
  // Writes Text and repaints the bar at once.
  void SetSimpleText(const std::string& Text);
  // Follows the parent's size: along its bottom edge, as wide as it.
  void Dock();

 private:
  HWND FHandle;
  std::string FSimpleText;
};

}  // namespace norvale
