/*
 * Fills the home screen's options with what it needs per tab: a page factory that picks the PDF
 * reader for PDF tabs and the text editor for every other type, lookups of each tab's document
 * service, and an exit that ends the engine with code 0.
 */
#include "app/home_documents.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/app/service_locator.h"
#include "pdf_reader/screen/pdf_reader_screen.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "platform/engine/engine_api.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/text_save_flow.h"

namespace corvel {
namespace {

QWidget* makePdfPage(const TabModelPtr& tab, QWidget* parent) { return new PdfReaderScreen(tab->id, parent); }

std::optional<TabDocumentHandle> lookupHighlightService(const QString& tabId) {
  auto service = serviceLocator().get<PdfAnnotationServiceRegistry>()->lookup(tabId);
  if (!service) return std::nullopt;
  // The handle holds only a weak reference, so it never keeps a closed tab's service alive; once
  // the service is gone the tab reads as not busy and a save resolves to false.
  std::weak_ptr<PdfAnnotationService> weak = service;
  return TabDocumentHandle{[weak] {
                             auto s = weak.lock();
                             return s && s->isBusy();
                           },
                           [weak]() -> QFuture<bool> {
                             auto s = weak.lock();
                             return s ? s->save() : QtFuture::makeReadyFuture(false);
                           }};
}

bool isAnyHighlightServiceBusy() { return serviceLocator().get<PdfAnnotationServiceRegistry>()->isBusy(); }

QWidget* makeTextPage(const TabModelPtr& tab, QWidget* parent) { return new TextEditorScreen(tab->id, parent); }

}  // namespace

HomeScreenOptions homeScreenOptions(engine::Engine* engine) {
  HomeScreenOptions options;
  options.documents.makePage = [](const TabModelPtr& tab, QWidget* parent) {
    return tab->type == DocumentType::pdf ? makePdfPage(tab, parent) : makeTextPage(tab, parent);
  };
  options.documents.lookupHighlightService = lookupHighlightService;
  options.documents.lookupTextService = lookupTextSaveHandle;
  options.documents.isAnyHighlightServiceBusy = isAnyHighlightServiceBusy;
  // A null engine leaves no window manager and makes exitApplication do nothing.
  options.windows = engine ? engine->pluginAs<engine::WindowManagerPlugin>(engine::kWindowManagerPlugin) : nullptr;
  options.exitApplication = [engine] {
    if (engine) engine->exit(0);
  };
  return options;
}

}  // namespace corvel
