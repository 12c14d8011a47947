#include "app/home_documents.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/engine/engine_api.h"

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

// Until the text document screen exists.
class TextScreenPlaceholder : public QWidget {
 public:
  TextScreenPlaceholder(const TabModelPtr& tab, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("The text document screen is not available yet.\n") + tab->title, this);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
  }
};

QWidget* makeTextPage(const TabModelPtr& tab, QWidget* parent) { return new TextScreenPlaceholder(tab, parent); }

std::optional<TabDocumentHandle> lookupTextService(const QString&) { return std::nullopt; }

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
