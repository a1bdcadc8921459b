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

#include <optional>

#include "app/dialog_units.h"
#include "app/framework.h"
#include "app/quorvex_dlg.h"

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

// The window of one dialog template while it runs modally. Its event table follows the dialog
// manager's rules for every dialog: OK and Cancel end it, Enter, Escape and the close box press
// a button, and the system menu opens as the context menu.
class TemplateDialog : public wxDialog {
 public:
  TemplateDialog(wxWindow* parent, const DialogTemplate& tmpl, WxPlatform& platform)
      : template_(tmpl), platform_(platform) {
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

    if (tmpl.style & WS_SYSMENU) systemMenu_ = DefaultSystemMenu(tmpl.style);
  }

  WindowHandle Handle() { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(this)); }
  static TemplateDialog* FromHandle(WindowHandle window) {
    return reinterpret_cast<TemplateDialog*>(static_cast<uintptr_t>(window));
  }

  // Runs the dialog modally, the keyboard focus starting on the first tab stop.
  DialogResult Run() {
    if (GetParent() != nullptr) {
      CentreOnParent();
    } else {
      CentreOnScreen();
    }
    for (const ControlTemplate& control : template_.controls) {
      if (control.style & WS_TABSTOP) {
        if (wxWindow* child = FindWindow(control.id)) child->SetFocus();
        break;
      }
    }
    return ShowModal();
  }

  std::optional<Menu>& SystemMenu() { return systemMenu_; }

  DeviceContext BeginPaint() {
    paintDc_ = std::make_unique<wxPaintDC>(this);
    return static_cast<DeviceContext>(reinterpret_cast<uintptr_t>(paintDc_.get()));
  }
  void EndPaint() { paintDc_.reset(); }

  IconHandle SwapIcon(uintptr_t which, IconHandle icon) {
    IconHandle& slot = which == ICON_BIG ? bigIcon_ : smallIcon_;
    IconHandle previous = slot;
    slot = icon;
    // The desktop picks the size it needs from the whole set, so both slots show one bundle.
    if (const wxIconBundle* bundle = platform_.IconBundle(icon)) SetIcons(*bundle);
    return previous;
  }

 protected:
  // A system command the dialog handles itself; false leaves it to the default handling.
  virtual bool OnSysCommand(uint32_t) { return false; }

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

  // Presses a button as a click would, whether or not the dialog has a control of that id: the
  // event tables carry it from here.
  void Press(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(this);
    ProcessWindowEvent(click);
  }

  void Press(DialogAction action) {
    wxWindow* focus = FindFocus();
    int focused = focus != nullptr && focus->GetParent() == this ? focus->GetId() : ID_NONE;
    Press(ButtonPressedBy(template_, action, focused));
  }

  void OnEndingButton(wxCommandEvent& event) { EndModal(event.GetId()); }

  void OnCloseWindow(wxCloseEvent& event) {
    if (!event.CanVeto()) {
      EndModal(IDCANCEL);
      return;
    }
    event.Veto();
    Press(DialogAction::CLOSE);
  }

  void OnCharHook(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    int modifiers = event.GetModifiers();
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE) {
      Press(DialogAction::ENTER);
    } else if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
      Press(DialogAction::ESCAPE);
    } else if ((key == WXK_MENU && modifiers == wxMOD_NONE) ||
               (key == WXK_F10 && modifiers == wxMOD_SHIFT) ||
               (key == WXK_SPACE && modifiers == wxMOD_ALT)) {
      ShowSystemMenu(wxPoint(0, 0));
    } else {
      event.Skip();
    }
  }

  void OnContextMenu(wxContextMenuEvent& event) {
    wxPoint screen = event.GetPosition();
    ShowSystemMenu(screen == wxDefaultPosition ? wxPoint(0, 0) : ScreenToClient(screen));
  }

  void ShowSystemMenu(const wxPoint& at) {
    if (!systemMenu_) return;
    // System command ids lie above the toolkit's range of menu ids, so the popup numbers its
    // items by position and maps the choice back.
    auto items = systemMenu_->Items();
    wxMenu menu;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].flags & MF_SEPARATOR) {
        menu.AppendSeparator();
      } else {
        menu.Append(FIRST_MENU_ID + static_cast<int>(i), Text(items[i].text));
      }
    }
    int chosen = GetPopupMenuSelectionFromUser(menu, at) - FIRST_MENU_ID;
    if (chosen < 0 || static_cast<size_t>(chosen) >= items.size()) return;
    uint32_t command = items[chosen].id;
    if (!OnSysCommand(command)) DefaultSysCommand(command);
  }

  void DefaultSysCommand(uint32_t command) {
    switch (command & SYSCOMMAND_ID_MASK) {
      case SC_MINIMIZE:
        Iconize(true);
        break;
      case SC_MAXIMIZE:
        Maximize(true);
        break;
      case SC_RESTORE:
        Restore();
        break;
      case SC_CLOSE:
        Press(DialogAction::CLOSE);
        break;
      default:
        // Moving and sizing belong to the window manager; other commands do nothing.
        break;
    }
  }

  const DialogTemplate& template_;
  WxPlatform& platform_;
  BaseUnits units_;
  std::optional<Menu> systemMenu_;
  std::unique_ptr<wxPaintDC> paintDc_;
  IconHandle bigIcon_ = IconHandle::NONE;
  IconHandle smallIcon_ = IconHandle::NONE;

  wxDECLARE_EVENT_TABLE();
};

// Dialog 102: the template's window with the main dialog's handlers.
class MainDialogWindow final : public TemplateDialog {
 public:
  MainDialogWindow(const DialogTemplate& tmpl, WxPlatform& platform, CQuorvexDlg& dialog)
      : TemplateDialog(nullptr, tmpl, platform), dialog_(dialog) {}

 private:
  bool OnSysCommand(uint32_t id) override { return dialog_.OnSysCommand(id); }

  void OnBtnZip(wxCommandEvent&) { dialog_.OnBtnZipClicked(); }
  void OnBtnUnzip(wxCommandEvent&) { dialog_.OnBtnUnzipClicked(); }

  void OnPaint(wxPaintEvent&) {
    // The theme draws the dialog's background; a paint event only has to be answered.
    if (!dialog_.OnPaint()) wxPaintDC dc(this);
  }

  CQuorvexDlg& dialog_;

  wxDECLARE_EVENT_TABLE();
};

wxDC* DcFromHandle(DeviceContext dc) {
  return reinterpret_cast<wxDC*>(static_cast<uintptr_t>(dc));
}

// The event tables close the anonymous namespace: the formatter would indent what followed them.
// clang-format off
wxBEGIN_EVENT_TABLE(TemplateDialog, wxDialog)
  EVT_BUTTON(IDOK, TemplateDialog::OnEndingButton)
  EVT_BUTTON(IDCANCEL, TemplateDialog::OnEndingButton)
  EVT_CLOSE(TemplateDialog::OnCloseWindow)
  EVT_CHAR_HOOK(TemplateDialog::OnCharHook)
  EVT_CONTEXT_MENU(TemplateDialog::OnContextMenu)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(MainDialogWindow, TemplateDialog)
  EVT_BUTTON(IDC_BTN_ZIP, MainDialogWindow::OnBtnZip)
  EVT_BUTTON(IDC_BTN_UNZIP, MainDialogWindow::OnBtnUnzip)
  EVT_PAINT(MainDialogWindow::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

}  // namespace

WxPlatform::WxPlatform() = default;
WxPlatform::~WxPlatform() = default;

// The desktop registers its controls itself and has no restart service that a program joins.
bool WxPlatform::InitCommonControls(const CommonControlsInit& init) {
  return init.size == sizeof(CommonControlsInit);
}
void WxPlatform::RegisterRestart() {}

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

DialogResult WxPlatform::RunMainDialog(CQuorvexDlg& dialog) {
  const DialogTemplate* tmpl = FindDialog(Resources(), IDD_QUORVEX_DIALOG);
  if (tmpl == nullptr) return -1;
  MainDialogWindow window(*tmpl, *this, dialog);
  wxTheApp->SetTopWindow(&window);
  dialog.OnInitDialog(window.Handle());
  DialogResult result = window.Run();
  wxTheApp->SetTopWindow(nullptr);
  return result;
}

DialogResult WxPlatform::RunAboutBox(WindowHandle over) {
  const DialogTemplate* tmpl = FindDialog(Resources(), IDD_ABOUTBOX);
  if (tmpl == nullptr) return -1;
  TemplateDialog window(TemplateDialog::FromHandle(over), *tmpl, *this);
  return window.Run();
}

bool WxPlatform::HasSystemMenu(WindowHandle window) {
  return TemplateDialog::FromHandle(window)->SystemMenu().has_value();
}

void WxPlatform::AppendSystemMenu(WindowHandle window, uint32_t flags, uint32_t id,
                                  std::string_view text) {
  TemplateDialog::FromHandle(window)->SystemMenu()->AppendMenu(flags, id, text);
}

IconHandle WxPlatform::SetWindowIcon(WindowHandle window, uintptr_t which, IconHandle icon) {
  return TemplateDialog::FromHandle(window)->SwapIcon(which, icon);
}

bool WxPlatform::IsIconic(WindowHandle window) {
  return TemplateDialog::FromHandle(window)->IsIconized();
}

Rect WxPlatform::GetClientRect(WindowHandle window) {
  wxSize size = TemplateDialog::FromHandle(window)->GetClientSize();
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
  return TemplateDialog::FromHandle(window)->BeginPaint();
}

void WxPlatform::EndPaint(WindowHandle window, DeviceContext) {
  TemplateDialog::FromHandle(window)->EndPaint();
}

bool WxPlatform::DrawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
  const wxIconBundle* bundle = IconBundle(icon);
  if (bundle == nullptr || dc == DeviceContext::NONE) return false;
  int side = GetSystemMetrics(SM_CXICON);
  DcFromHandle(dc)->DrawIcon(bundle->GetIcon(wxSize(side, side)), x, y);
  return true;
}

void WxPlatform::EraseIconBackground(WindowHandle window, DeviceContext dc) {
  if (dc == DeviceContext::NONE) return;
  wxDC* target = DcFromHandle(dc);
  target->SetBackground(wxBrush(TemplateDialog::FromHandle(window)->GetBackgroundColour()));
  target->Clear();
}

}  // namespace quorvex
