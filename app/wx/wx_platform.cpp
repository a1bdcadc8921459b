#include "app/wx/wx_platform.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/wx.h>

#include "app/dialog_units.h"

namespace quorvex {
namespace {

using namespace ui;

// The shell's dialog font has no namesake on Linux; a sans-serif face that covers Hangul stands
// in for it (fontconfig substitutes another where this one is missing).
constexpr char SHELL_DIALOG_FACE[] = "MS Shell Dlg";
constexpr char SHELL_DIALOG_SUBSTITUTE[] = "Noto Sans CJK KR";

// Ids of the system menu's items in the popup: the item's position plus this.
constexpr int FIRST_MENU_ID = 1;

// Icon size used when the desktop does not report one.
constexpr int FALLBACK_ICON_SIZE = 32;

wxString Text(std::string_view utf8) {
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

wxFont DialogFontFor(const DialogFont& font) {
  std::string_view face = font.face == SHELL_DIALOG_FACE ? SHELL_DIALOG_SUBSTITUTE : font.face;
  return wxFont(wxFontInfo(font.pointSize)
                    .FaceName(Text(face))
                    .Italic(font.italic)
                    .Weight(font.weight)
                    .Encoding(wxFONTENCODING_DEFAULT));
}

long FrameStyle(uint32_t style) {
  long frame = 0;
  if ((style & WS_CAPTION) == WS_CAPTION) frame |= wxCAPTION;
  if (style & WS_SYSMENU) frame |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (style & WS_THICKFRAME) frame |= wxRESIZE_BORDER;
  if (style & WS_MINIMIZEBOX) frame |= wxMINIMIZE_BOX;
  if (style & WS_MAXIMIZEBOX) frame |= wxMAXIMIZE_BOX;
  return frame;
}

// The real window of one DialogEx while it runs modally.
class DialogWindow : public wxDialog {
 public:
  DialogWindow(wxWindow* parent, DialogEx& dialog, WxPlatform& platform)
      : dialog_(dialog), platform_(platform) {
    const DialogTemplate& tmpl = *dialog.Template();
    Create(parent, wxID_ANY, Text(tmpl.caption), wxDefaultPosition, wxDefaultSize,
           FrameStyle(tmpl.style));
    SetFont(DialogFontFor(tmpl.font));

    wxSize alphabet = GetTextExtent(BASE_UNIT_ALPHABET);
    units_ = BaseUnitsFromFont(alphabet.GetWidth(), alphabet.GetHeight());
    Rect client = DialogRectToPixels({0, 0, tmpl.rect.cx, tmpl.rect.cy}, units_);
    SetClientSize(client.Width(), client.Height());

    // Creation order is tab order, as in the template. The controls belong to the dialog, which
    // destroys them with itself.
    for (const ControlTemplate& control : tmpl.controls)
      CreateControl(control);

    Bind(wxEVT_BUTTON, &DialogWindow::OnButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnCloseWindow, this);
    Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnCharHook, this);
    Bind(wxEVT_CONTEXT_MENU, &DialogWindow::OnContextMenu, this);
    Bind(wxEVT_PAINT, &DialogWindow::OnPaintEvent, this);
  }

  WindowHandle Handle() { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(this)); }
  static DialogWindow* FromHandle(WindowHandle window) {
    return reinterpret_cast<DialogWindow*>(static_cast<uintptr_t>(window));
  }

  // Gives the keyboard focus to the first tab stop, as a dialog does when its initialisation
  // answers true.
  void FocusFirstTabStop() {
    for (const ControlTemplate& control : dialog_.Template()->controls) {
      if (control.style & WS_TABSTOP) {
        if (wxWindow* child = FindWindow(control.id)) child->SetFocus();
        return;
      }
    }
  }

  DeviceContext BeginPaint() {
    paintDc_ = std::make_unique<wxPaintDC>(this);
    paintedThisEvent_ = true;
    return static_cast<DeviceContext>(reinterpret_cast<uintptr_t>(paintDc_.get()));
  }
  void EndPaint() { paintDc_.reset(); }

  void DefaultPaint() {
    // The theme draws the dialog's background; the paint event only has to be answered.
    wxPaintDC dc(this);
    paintedThisEvent_ = true;
  }

  IconHandle SwapIcon(uintptr_t which, IconHandle icon) {
    IconHandle& slot = which == ICON_BIG ? bigIcon_ : smallIcon_;
    IconHandle previous = slot;
    slot = icon;
    // The desktop picks the size it needs from the whole set, so both slots show one bundle.
    if (const wxIconBundle* bundle = platform_.IconBundle(icon)) SetIcons(*bundle);
    return previous;
  }

 private:
  void CreateControl(const ControlTemplate& control) {
    Rect r = DialogRectToPixels(control.rect, units_);
    wxPoint position(r.left, r.top);
    wxSize size(r.Width(), r.Height());
    wxWindowID id = control.id == ID_NONE ? wxID_ANY : control.id;

    if (IsPushButton(control)) {
      auto* button = new wxButton(this, id, Text(control.text), position, size);
      if (IsDefaultPushButton(control)) button->SetDefault();
    } else if (IsStaticIcon(control)) {
      // An icon static takes the size of the system's icon, not the template's.
      if (const wxIconBundle* bundle =
              platform_.IconBundle(platform_.LoadIcon(control.iconResource))) {
        int side = platform_.GetSystemMetrics(SM_CXICON);
        new wxStaticBitmap(this, id, bundle->GetIcon(wxSize(side, side)), position,
                           wxSize(side, side));
      }
    } else {
      long align =
          (control.style & SS_TYPEMASK) == SS_CENTER ? wxALIGN_CENTRE_HORIZONTAL : wxALIGN_LEFT;
      wxString label = Text(control.text);
      if (control.style & SS_NOPREFIX) label = wxControl::EscapeMnemonics(label);
      new wxStaticText(this, id, label, position, size, align | wxST_NO_AUTORESIZE);
    }
  }

  int FocusedControlId() {
    wxWindow* focus = FindFocus();
    return focus != nullptr && focus->GetParent() == this ? focus->GetId() : ID_NONE;
  }

  void OnButton(wxCommandEvent& event) {
    dialog_.SendMessage(WM_COMMAND,
                        MakeCommandParam(static_cast<uint16_t>(event.GetId()), BN_CLICKED));
  }

  void OnCloseWindow(wxCloseEvent& event) {
    if (!event.CanVeto()) {
      wxDialog::EndModal(IDCANCEL);
      return;
    }
    // The close box is the Close system command; the dialog decides what it does.
    event.Veto();
    dialog_.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void OnCharHook(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    int modifiers = event.GetModifiers();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE) {
      dialog_.HandleDialogKey(DialogKey::ENTER, FocusedControlId());
    } else if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
      dialog_.HandleDialogKey(DialogKey::ESCAPE, FocusedControlId());
    } else if (key == WXK_F1 && modifiers == wxMOD_NONE) {
      dialog_.HandleDialogKey(DialogKey::HELP, FocusedControlId());
    } else if ((key == WXK_MENU && modifiers == wxMOD_NONE) ||
               (key == WXK_F10 && modifiers == wxMOD_SHIFT) ||
               (key == WXK_SPACE && modifiers == wxMOD_ALT)) {
      ShowSystemMenu(wxPoint(0, 0), 0);
    } else {
      event.Skip();
    }
  }

  void OnContextMenu(wxContextMenuEvent& event) {
    wxPoint screen = event.GetPosition();
    if (screen == wxDefaultPosition) {  // from the keyboard
      ShowSystemMenu(wxPoint(0, 0), 0);
      return;
    }
    // The system command carries the screen position it was chosen at.
    intptr_t position = (screen.x & 0xFFFF) | ((screen.y & 0xFFFF) << 16);
    ShowSystemMenu(ScreenToClient(screen), position);
  }

  void ShowSystemMenu(const wxPoint& at, intptr_t position) {
    Menu* systemMenu = dialog_.GetSystemMenu(false);
    if (systemMenu == nullptr) return;
    // System command ids lie above the toolkit's range of menu ids, so the popup numbers its
    // items by position and maps the choice back.
    auto items = systemMenu->Items();
    wxMenu menu;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].flags & MF_SEPARATOR) {
        menu.AppendSeparator();
      } else {
        menu.Append(FIRST_MENU_ID + static_cast<int>(i), Text(items[i].text));
      }
    }
    int chosen = GetPopupMenuSelectionFromUser(menu, at) - FIRST_MENU_ID;
    if (chosen >= 0 && static_cast<size_t>(chosen) < items.size()) {
      dialog_.SendMessage(WM_SYSCOMMAND, items[chosen].id, position);
    }
  }

  void OnPaintEvent(wxPaintEvent&) {
    paintedThisEvent_ = false;
    dialog_.SendMessage(WM_PAINT);
    if (!paintedThisEvent_) wxPaintDC dc(this);
  }

  DialogEx& dialog_;
  WxPlatform& platform_;
  BaseUnits units_;
  std::unique_ptr<wxPaintDC> paintDc_;
  bool paintedThisEvent_ = false;
  IconHandle bigIcon_ = IconHandle::NONE;
  IconHandle smallIcon_ = IconHandle::NONE;
};

wxDC* DcFromHandle(DeviceContext dc) {
  return reinterpret_cast<wxDC*>(static_cast<uintptr_t>(dc));
}

}  // namespace

WxPlatform::WxPlatform() = default;
WxPlatform::~WxPlatform() = default;

// The desktop registers its controls itself, has no restart service that a program joins, hosts
// no embedded controls and no shell services: these start-up requests have nothing to do here.
bool WxPlatform::InitCommonControls(const CommonControlsInit& init) {
  return init.size == sizeof(CommonControlsInit);
}
void WxPlatform::RegisterRestart(uint32_t) {}
void WxPlatform::EnableControlContainer() {}
void WxPlatform::AttachShellManager() {}
void WxPlatform::DetachShellManager() {}
// wxWidgets controls always draw in the desktop's theme.
void WxPlatform::SetVisualManager(VisualManager) {}
void WxPlatform::SetProfileKey(std::string_view key) {
  wxTheApp->SetVendorName(Text(key));
}
// The program ships no help content.
void WxPlatform::ShowHelp() {}
int WxPlatform::RunMessageLoop() {
  return wxTheApp->MainLoop();
}

const ResourceModule& WxPlatform::Resources() {
  return QuorvexResources();
}

IconHandle WxPlatform::LoadIcon(uint16_t resourceId) {
  const IconResource* resource = FindIcon(Resources(), resourceId);
  if (resource == nullptr) return IconHandle::NONE;
  wxMemoryInputStream stream(resource->bytes.data(), resource->bytes.size());
  auto bundle = std::make_unique<wxIconBundle>(stream, wxBITMAP_TYPE_ICO);
  if (bundle->IsEmpty()) return IconHandle::NONE;
  icons_.push_back(std::move(bundle));
  return static_cast<IconHandle>(icons_.size());
}

const wxIconBundle* WxPlatform::IconBundle(IconHandle icon) const {
  auto index = static_cast<size_t>(icon);
  return index >= 1 && index <= icons_.size() ? icons_[index - 1].get() : nullptr;
}

MessageResult WxPlatform::RunModal(DialogEx& dialog) {
  if (dialog.Template() == nullptr) return -1;
  // A dialog without a parent is owned by the main window, if another window is that.
  wxWindow* parent = nullptr;
  if (dialog.Parent() != nullptr) {
    parent = DialogWindow::FromHandle(dialog.Parent()->Window());
  } else if (WinApp* app = WinApp::Current();
             app && app->mainWindow && app->mainWindow != &dialog) {
    parent = DialogWindow::FromHandle(app->mainWindow->Window());
  }

  DialogWindow window(parent, dialog, *this);
  dialog.Attach(window.Handle());
  if (WinApp* app = WinApp::Current(); app && app->mainWindow == &dialog) {
    wxTheApp->SetTopWindow(&window);
  }
  if (parent != nullptr) {
    window.CentreOnParent();
  } else {
    window.CentreOnScreen();
  }
  if (dialog.SendMessage(WM_INITDIALOG) != 0) window.FocusFirstTabStop();
  int result = window.ShowModal();
  dialog.Detach();
  if (wxTheApp->GetTopWindow() == &window) wxTheApp->SetTopWindow(nullptr);
  return result;
}

void WxPlatform::EndModal(WindowHandle window, MessageResult result) {
  DialogWindow::FromHandle(window)->EndModal(static_cast<int>(result));
}

bool WxPlatform::IsIconic(WindowHandle window) {
  return DialogWindow::FromHandle(window)->IsIconized();
}

Rect WxPlatform::GetClientRect(WindowHandle window) {
  wxSize size = DialogWindow::FromHandle(window)->GetClientSize();
  return {0, 0, size.GetWidth(), size.GetHeight()};
}

int WxPlatform::GetSystemMetrics(int index) {
  if (index == SM_CXICON || index == SM_CYICON) {
    int side = wxSystemSettings::GetMetric(index == SM_CXICON ? wxSYS_ICON_X : wxSYS_ICON_Y);
    return side > 0 ? side : FALLBACK_ICON_SIZE;
  }
  return 0;
}

DeviceContext WxPlatform::BeginPaint(WindowHandle window) {
  return DialogWindow::FromHandle(window)->BeginPaint();
}

void WxPlatform::EndPaint(WindowHandle window, DeviceContext) {
  DialogWindow::FromHandle(window)->EndPaint();
}

bool WxPlatform::DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
  const wxIconBundle* bundle = IconBundle(icon);
  if (bundle == nullptr || dc == DeviceContext::NONE) return false;
  int side = GetSystemMetrics(SM_CXICON);
  DcFromHandle(dc)->DrawIcon(bundle->GetIcon(wxSize(side, side)), x, y);
  return true;
}

void WxPlatform::DefaultPaint(WindowHandle window) {
  DialogWindow::FromHandle(window)->DefaultPaint();
}

void WxPlatform::EraseIconBackground(WindowHandle window, DeviceContext dc) {
  if (dc == DeviceContext::NONE) return;
  wxDC* target = DcFromHandle(dc);
  target->SetBackground(wxBrush(DialogWindow::FromHandle(window)->GetBackgroundColour()));
  target->Clear();
}

IconHandle WxPlatform::SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) {
  return DialogWindow::FromHandle(window)->SwapIcon(which, icon);
}

void WxPlatform::DefaultSysCommand(WindowHandle window, uint32_t command) {
  DialogWindow* target = DialogWindow::FromHandle(window);
  switch (command & SYSCOMMAND_ID_MASK) {
    case SC_MINIMIZE:
      target->Iconize(true);
      break;
    case SC_MAXIMIZE:
      target->Maximize(true);
      break;
    case SC_RESTORE:
      target->Restore();
      break;
    default:
      // Moving and sizing belong to the window manager; other commands do nothing.
      break;
  }
}

}  // namespace quorvex
