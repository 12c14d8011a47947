#include "app/home_documents.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/app/service_locator.h"
#include "platform/engine/engine_api.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"

namespace corvel {
namespace {

// Until the PDF reader screen exists, a pdf tab shows this page, and no highlight service is
// ever registered (so none is busy). Replace both here once it does.
class PdfReaderPlaceholder : public QWidget {
 public:
  PdfReaderPlaceholder(const TabModelPtr& tab, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PdfReaderPlaceholder"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("The PDF reader is not available yet.\n") + tab->title, this);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
  }
};

QWidget* makePdfPage(const TabModelPtr& tab, QWidget* parent) { return new PdfReaderPlaceholder(tab, parent); }

std::optional<TabDocumentHandle> lookupHighlightService(const QString&) { return std::nullopt; }

bool isAnyHighlightServiceBusy() { return false; }

QWidget* makeTextPage(const TabModelPtr& tab, QWidget* parent) { return new TextEditorScreen(tab->id, parent); }

std::optional<TabDocumentHandle> lookupTextService(const QString& tabId) {
  auto service = serviceLocator().get<TextEditorServiceRegistry>()->lookup(tabId);
  if (!service) return std::nullopt;
  std::weak_ptr<TextEditorService> weak = service;
  return TabDocumentHandle{nullptr, [weak]() -> QFuture<bool> {
                             auto s = weak.lock();
                             return s ? s->save() : QtFuture::makeReadyFuture(false);
                           }};
}

}  // namespace

HomeScreenOptions homeScreenOptions(engine::Engine* engine) {
  HomeScreenOptions options;
  options.documents.makePage = [](const TabModelPtr& tab, QWidget* parent) {
    return tab->type == DocumentType::pdf ? makePdfPage(tab, parent) : makeTextPage(tab, parent);
  };
  options.documents.lookupHighlightService = lookupHighlightService;
  options.documents.lookupTextService = lookupTextService;
  options.documents.isAnyHighlightServiceBusy = isAnyHighlightServiceBusy;
  options.windows = engine ? engine->pluginAs<engine::WindowManagerPlugin>(engine::kWindowManagerPlugin) : nullptr;
  options.exitApplication = [engine] {
    if (engine) engine->exit(0);
  };
  return options;
}

}  // namespace corvel
