#pragma once
// The recent-documents list, most recent first, at most 50, with each PDF's last view,
// stored as one JSON text under "document_history_entries".

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tabs/tab_model.h"
#include "platform/logging/logging.h"
#include "platform/preferences/preferences_store.h"
#include "platform/registry/observable.h"

namespace corvel {

inline constexpr const char* kDocumentHistoryKey = "document_history_entries";
inline constexpr int kDocumentHistoryLimit = 50;

class HistoryFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PdfDocumentViewState {
  int pageNumber = 1;
  double zoom = 0.0;
  double centerDx = 0.0;
  double centerDy = 0.0;

  QPointF centerPosition() const { return {centerDx, centerDy}; }
  bool operator==(const PdfDocumentViewState&) const = default;

  std::string toJson() const;
  // From a JSON object's text; HistoryFormatException for values of a wrong kind.
  static PdfDocumentViewState fromJson(const std::string& objectJson);
};

struct RecentDocumentEntry {
  QString path;
  QString title;
  DocumentType type = DocumentType::text;
  QDateTime lastOpenedAt;  // local time
  std::optional<PdfDocumentViewState> pdfViewState;

  std::string toJson() const;
  static RecentDocumentEntry fromJson(const std::string& objectJson);
};

class DocumentHistoryService : public ChangeNotifier {
 public:
  explicit DocumentHistoryService(std::shared_ptr<preferences::PreferencesStore> store);

  QFuture<void> load();
  std::vector<RecentDocumentEntry> recentDocuments() const { return entries_; }
  QFuture<void> noteDocumentOpened(const QString& path, const QString& title, DocumentType type);
  QFuture<void> savePdfViewState(QPointF center, int pageNumber, const QString& path,
                                 const QString& title, double zoom);
  std::optional<PdfDocumentViewState> getPdfViewState(const QString& path) const;

  static QString displayTitleFor(const QString& path, const QString& title);
  // The stored text of a list.
  static std::string encodeEntries(const std::vector<RecentDocumentEntry>& entries);

  // The clock, replaceable in tests.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

 private:
  QFuture<void> persist();
  bool decodeInto(const QString& text, std::vector<RecentDocumentEntry>* entries);
  bool joinFileReadAgain();
  std::vector<RecentDocumentEntry>::iterator findEntry(const QString& path);
  void trimToLimit();

  // How the writes' outcomes are reported; shared with the reports still to come.
  struct WriteReports;

  std::shared_ptr<preferences::PreferencesStore> store_;
  logging::Logger logger_{"DocumentHistoryService"};
  std::vector<RecentDocumentEntry> entries_;
  std::shared_ptr<WriteReports> reports_;
  // While a store that could not read its file at the start has not read it again.
  std::optional<QFuture<QVariantMap>> fileReadAgain_;
  std::unique_ptr<QObject> readAgainOwner_;
};

}  // namespace corvel
