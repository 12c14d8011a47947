#pragma once
// The highlight service of one PDF tab: binds the tab to the document the viewer loaded, keeps
// its highlight annotations, turns a text selection and a colour (or none) into changes of them,
// and saves the document. One PDF operation runs at a time; listeners hear when it starts and
// ends. An attach asked for while an operation runs is carried out when that one ends.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_highlights.h"
#include "platform/pdf/pdf_viewer.h"
#include "platform/registry/observable.h"

namespace corvel {

class PdfAnnotationRepository;
struct SavedFile;
class TabService;
class DocumentHistoryService;

// The service's refusals and failures ("PDF document is unavailable.", ...).
class PdfAnnotationStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PdfAnnotationService : public ChangeNotifier {
 public:
  PdfAnnotationService(std::shared_ptr<PdfAnnotationRepository> repository, std::shared_ptr<TabService> tabService,
                       std::shared_ptr<DocumentHistoryService> historyService);
  ~PdfAnnotationService();
  PdfAnnotationService(const PdfAnnotationService&) = delete;
  PdfAnnotationService& operator=(const PdfAnnotationService&) = delete;

  // Takes the tab's path and title; throws when called twice or for an unknown tab.
  void initialize(const QString& tabId);
  // Binds the document the viewer loaded and reads its highlights.
  QFuture<void> attachDocument(std::shared_ptr<pdf::PdfDocument> document, pdf::PdfDocumentRef* documentRef);
  // Highlights the ranges in the colour, or with none removes highlighting from them.
  QFuture<void> applyHighlightColor(const QList<pdf::PdfTextRange>& ranges, std::optional<QRgb> color);
  // True when written, false when the save dialog was cancelled.
  QFuture<bool> save(bool saveAs = false);
  void dispose();

  bool isSupported() const { return supported_; }
  bool isBusy() const { return busy_; }
  bool isDisposed() const { return disposed_; }
  int revision() const { return revision_; }
  const std::optional<QString>& filePath() const { return filePath_; }
  const QString& title() const { return title_; }
  const std::optional<QString>& tabId() const { return tabId_; }
  const std::vector<pdf::PdfHighlight>& highlights() const { return highlights_; }

  // The name a saved file gets: the last component of its path, taken literally.
  static QString titleForPath(const QString& path);

 private:
  struct Change {
    pdf::PdfHighlight highlight;
    std::vector<pdf::PdfRect> rects;  // empty: remove
  };
  struct PendingAttach;
  using Operation = std::function<QFuture<void>(std::shared_ptr<pdf::PdfDocument>)>;

  template <class T>
  QFuture<T> _run(std::function<QFuture<T>(std::shared_ptr<pdf::PdfDocument>)> operation,
                  pdf::PdfDocumentRef* documentRef = nullptr, std::shared_ptr<pdf::PdfDocument> expected = {});
  QFuture<void> runAttach(std::shared_ptr<pdf::PdfDocument> document, QPointer<pdf::PdfDocumentRef> documentRef);
  void startPendingAttach();
  std::shared_ptr<pdf::PdfDocument> _requireDocument() const;
  QFuture<void> _mutate(QList<int> pages, std::function<QFuture<void>(std::shared_ptr<pdf::PdfDocument>)> action,
                        std::function<bool()> changed);
  QFuture<void> refresh(std::shared_ptr<pdf::PdfDocument> document, QList<int> pages, std::exception_ptr actionError);
  struct ChangeRun;
  QFuture<void> applyChanges(std::shared_ptr<pdf::PdfDocument> document, std::shared_ptr<std::vector<Change>> changes,
                             std::shared_ptr<int> applied, pdf::PdfRectGroupsByPage groups, std::optional<QRgb> color);
  // The encoded document written to the tab's file (or one chosen in a dialog), then recorded.
  QFuture<bool> persistEncoded(const QByteArray& bytes, bool saveAs);
  QFuture<bool> finishSave(const SavedFile& saved);
  void notify();

  std::shared_ptr<PdfAnnotationRepository> repository_;
  std::shared_ptr<TabService> tabService_;
  std::shared_ptr<DocumentHistoryService> historyService_;
  std::weak_ptr<pdf::PdfDocument> document_;
  QPointer<pdf::PdfDocumentRef> documentRef_;
  std::optional<QString> tabId_;
  std::optional<QString> filePath_;
  QString title_ = QStringLiteral("document.pdf");
  bool supported_ = false;
  bool busy_ = false;
  bool disposed_ = false;
  int revision_ = 0;
  std::vector<pdf::PdfHighlight> highlights_;
  std::unique_ptr<PendingAttach> pendingAttach_;
  std::unique_ptr<QObject> context_;
  logging::Logger logger_{"PdfAnnotationService"};
};

// The live highlight service of each open PDF tab, by tab identifier.
class PdfAnnotationServiceRegistry {
 public:
  // Stores the entry (an identifier registered again is replaced) and returns the service.
  std::shared_ptr<PdfAnnotationService> registerService(const QString& tabId,
                                                        std::shared_ptr<PdfAnnotationService> service);
  std::shared_ptr<PdfAnnotationService> unregister(const QString& tabId);
  std::shared_ptr<PdfAnnotationService> lookup(const QString& tabId) const;
  // Whether any registered service runs an operation.
  bool isBusy() const;

 private:
  std::map<QString, std::weak_ptr<PdfAnnotationService>> services_;
};

}  // namespace corvel
