// quorvex-dialog: the dialog program. wxWidgets starts the toolkit and then hands over to the
// application object, which runs the main dialog and ends the program when it closes.
#include <wx/image.h>
#include <wx/wx.h>

#include "app/quorvex_app.h"
#include "app/wx/wx_platform.h"
#include "harness/commands.h"

namespace {

constinit const quorvex::CQuorvexApp theApp({&quorvex::OnBtnZipClicked,
                                             &quorvex::OnBtnUnzipClicked});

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
    return theApp.Run(platform);
  }
};

}  // namespace

wxIMPLEMENT_APP(QuorvexHost);
