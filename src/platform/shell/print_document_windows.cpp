// Printing a window's page without a dialog on WebView2: one print settings
// object (page size, margins, backgrounds, no header or footer, the printer
// for paper), then PrintToPdf into a file or Print onto a printer. Every
// further interface is asked of the web view or its environment; a runtime
// that lacks one fails with the system's text for it.

#include <windows.h>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/print_document.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

using detail::Com;
using detail::handler;
using detail::hresult_text;

Status print_document(Window& window, const PrintSetup& setup, std::function<void(Status)> done) {
  auto* impl = dynamic_cast<detail::WindowImpl*>(&window);
  if (impl == nullptr || impl->controller() == nullptr) return fail("the window has no web view");

  Com<ICoreWebView2> view;
  HRESULT result = impl->controller()->get_CoreWebView2(view.put());
  if (FAILED(result) || !view) return fail(hresult_text(FAILED(result) ? result : E_POINTER));
  auto view2 = view.query<ICoreWebView2_2>(IID_ICoreWebView2_2);
  if (!view2) return fail(hresult_text(E_NOINTERFACE));
  Com<ICoreWebView2Environment> environment;
  if (FAILED(result = view2->get_Environment(environment.put())) || !environment)
    return fail(hresult_text(FAILED(result) ? result : E_POINTER));
  auto environment6 = environment.query<ICoreWebView2Environment6>(IID_ICoreWebView2Environment6);
  if (!environment6) return fail(hresult_text(E_NOINTERFACE));
  Com<ICoreWebView2PrintSettings> settings;
  if (FAILED(result = environment6->CreatePrintSettings(settings.put())) || !settings)
    return fail(hresult_text(FAILED(result) ? result : E_POINTER));

  // In this order: the page, its margins, backgrounds, no header or footer.
  for (HRESULT step : {settings->put_PageWidth(setup.page_width_inches),
                       settings->put_PageHeight(setup.page_height_inches),
                       settings->put_MarginTop(setup.margin_top_inches),
                       settings->put_MarginBottom(setup.margin_bottom_inches),
                       settings->put_MarginLeft(setup.margin_left_inches),
                       settings->put_MarginRight(setup.margin_right_inches),
                       settings->put_ShouldPrintBackgrounds(setup.backgrounds ? TRUE : FALSE),
                       settings->put_ShouldPrintHeaderAndFooter(FALSE)}) {
    if (FAILED(step)) return fail(hresult_text(step));
  }
  // The page size holds only with a custom media size: by default the
  // printer's own form is used ("The default value is
  // COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT"), and an A4 bill would come out on
  // a Letter-sized form.
  auto settings2 = settings.query<ICoreWebView2PrintSettings2>(IID_ICoreWebView2PrintSettings2);
  if (!settings2) return fail(hresult_text(E_NOINTERFACE));
  if (FAILED(result = settings2->put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM))) return fail(hresult_text(result));
  if (!setup.pdf && !setup.printer.empty()) {
    auto printer = platform::to_wide(setup.printer);
    if (!printer) return fail(printer.error());
    if (FAILED(result = settings2->put_PrinterName(printer->c_str()))) return fail(hresult_text(result));
  }

  if (setup.pdf) {
    auto view7 = view.query<ICoreWebView2_7>(IID_ICoreWebView2_7);
    if (!view7) return fail(hresult_text(E_NOINTERFACE));
    const std::wstring path = setup.pdf->wstring();
    result = view7->PrintToPdf(
        path.c_str(), settings.get(),
        handler<ICoreWebView2PrintToPdfCompletedHandler, IID_ICoreWebView2PrintToPdfCompletedHandler>(
            [done](HRESULT error, BOOL succeeded) {
              if (error == S_OK && succeeded) done(Status{});
              else done(fail(FAILED(error) ? hresult_text(error) : "the web view drew no PDF"));
              return S_OK;
            }).get());
  } else {
    auto view16 = view.query<ICoreWebView2_16>(IID_ICoreWebView2_16);
    if (!view16) return fail(hresult_text(E_NOINTERFACE));
    result = view16->Print(
        settings.get(),
        handler<ICoreWebView2PrintCompletedHandler, IID_ICoreWebView2PrintCompletedHandler>(
            [done](HRESULT error, COREWEBVIEW2_PRINT_STATUS status) {
              if (error == S_OK && status == COREWEBVIEW2_PRINT_STATUS_SUCCEEDED) done(Status{});
              else if (status == COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE) done(fail("the printer is not available"));
              else done(fail(FAILED(error) ? hresult_text(error) : "the printer did not take the document"));
              return S_OK;
            }).get());
  }
  if (FAILED(result)) return fail(hresult_text(result));
  return {};
}

}  // namespace zv::shell
