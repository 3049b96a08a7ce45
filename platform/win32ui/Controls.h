// A form's simple controls over the Win32 API: the bitmap button (a push button drawn with a
// retry glyph beside its caption) and the status bar with one simple text area. Each is a child
// window of its form, destroyed with the form or with itself, whichever goes first. Not
// thread-safe: they live on the thread of their form.
#pragma once

#include <functional>
#include <string>

#include "platform/win32ui/Application.h"

namespace norvale {

class TFormWindow;

// A push button that takes Tab. The letter after "&" in the caption, pressed with Alt, clicks
// it through the dialog keys of the message loop; so do Enter and Space while it has the
// focus.
class TBitBtn {
 public:
  TBitBtn(TFormWindow& Parent, const TBounds& Bounds, const std::string& Caption);
  ~TBitBtn();
  TBitBtn(const TBitBtn&) = delete;
  TBitBtn& operator=(const TBitBtn&) = delete;

  TWindowHandle Handle() const { return FHandle; }
  std::string Caption() const;
  // Presses and releases the button as a mouse click does.
  void Click() const;

  // Runs on every click; an error that leaves it is shown by the form.
  std::function<void()> OnClick;

 private:
  friend struct TControlProcs;  // the window procedures

  TFormWindow* FParent;
  TWindowHandle FHandle = nullptr;
};

// A status bar with one simple text area, along the bottom edge of its form and as wide as it,
// hidden at first.
class TStatusBar {
 public:
  static constexpr int kHeight = 19;

  explicit TStatusBar(TFormWindow& Parent);
  ~TStatusBar();
  TStatusBar(const TStatusBar&) = delete;
  TStatusBar& operator=(const TStatusBar&) = delete;

  TWindowHandle Handle() const { return FHandle; }
  bool Visible() const;
  void SetVisible(bool Visible);
  const std::string& SimpleText() const { return FSimpleText; }
  // Writes Text and repaints the bar at once.
  void SetSimpleText(const std::string& Text);

 private:
  friend struct TControlProcs;

  // Follows the form's size.
  void Dock();

  TWindowHandle FHandle = nullptr;
  std::string FSimpleText;
};

}  // namespace norvale
