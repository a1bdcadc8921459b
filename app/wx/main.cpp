// quorvex-dialog: the dialog program. The application object is a static, constructed before the
// program starts; wxWidgets starts the toolkit and then hands over to the application's start-up,
// which runs the main dialog and ends the program when it closes.
#include <wx/image.h>
#include <wx/wx.h>

#include "app/quorvex_app.h"
#include "app/wx/wx_platform.h"
#include "harness/commands.h"

namespace {

quorvex::CQuorvexApp theApp({&quorvex::OnBtnZipClicked, &quorvex::OnBtnUnzipClicked});

class QuorvexHost : public wxApp {
 public:
  bool OnInit() override {
    if (!wxApp::OnInit()) return false;
    const quorvex::ResourceModule& resources = quorvex::QuorvexResources();
    SetAppName("quorvex-dialog");
    SetAppDisplayName(wxString::FromUTF8(
        quorvex::FindVersionString(*resources.version, "FileDescription").data()));
    // The icon resource is an .ico whose largest image is stored as PNG.
    wxImage::AddHandler(new wxICOHandler);
    wxImage::AddHandler(new wxPNGHandler);
    return true;
  }

  int OnRun() override {
    quorvex::WxPlatform platform;
    return quorvex::ui::RunApplication(platform);
  }
};

}  // namespace

wxIMPLEMENT_APP(QuorvexHost);
