#include "core/history/document_history_service.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/async/continue_on_ui.h"

namespace corvel {
namespace {

using Json = nlohmann::ordered_json;

constexpr long long kMaxEpochMs = 8'640'000'000'000'000LL;

QString stringField(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) {
    throw HistoryFormatException(std::string("type '") + it->type_name() +
                                 "' is not a subtype of type 'String?' for \"" + key + "\"");
  }
  return QString::fromStdString(it->get<std::string>());
}

double realField(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// Non-finite values cannot be written as JSON numbers: they become null, which reads back
// as 0.0.
Json realValue(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

PdfDocumentViewState viewFromJson(const Json& obj) {
  PdfDocumentViewState v;
  auto page = obj.find("pageNumber");
  if (page != obj.end() && !page->is_null()) {
    if (!page->is_number_integer()) {
      throw HistoryFormatException(std::string("type '") + page->type_name() +
                                   "' is not a subtype of type 'int?' for \"pageNumber\"");
    }
    const long long n = page->get<long long>();
    if (n < INT32_MIN || n > INT32_MAX) throw HistoryFormatException("pageNumber out of range");
    v.pageNumber = static_cast<int>(n);
  }
  v.zoom = realField(obj, "zoom");
  v.centerDx = realField(obj, "centerDx");
  v.centerDy = realField(obj, "centerDy");
  return v;
}

Json viewToJson(const PdfDocumentViewState& v) {
  Json o = Json::object();
  o["pageNumber"] = v.pageNumber;
  o["zoom"] = realValue(v.zoom);
  o["centerDx"] = realValue(v.centerDx);
  o["centerDy"] = realValue(v.centerDy);
  return o;
}

RecentDocumentEntry entryFromJson(const Json& obj) {
  RecentDocumentEntry e;
  e.path = stringField(obj, "path");
  e.title = stringField(obj, "title");
  auto type = obj.find("type");
  e.type = (type != obj.end() && type->is_string())
               ? documentTypeFromName(QString::fromStdString(type->get<std::string>()))
               : DocumentType::text;
  long long ms = 0;
  auto at = obj.find("lastOpenedAt");
  if (at != obj.end() && at->is_number_integer()) {
    if (at->is_number_unsigned() && at->get<unsigned long long>() > static_cast<unsigned long long>(kMaxEpochMs)) {
      throw HistoryFormatException("lastOpenedAt out of range");
    }
    ms = at->get<long long>();
    if (ms > kMaxEpochMs || ms < -kMaxEpochMs) throw HistoryFormatException("lastOpenedAt out of range");
  }
  e.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  auto view = obj.find("pdfViewState");
  if (view != obj.end() && view->is_object()) e.pdfViewState = viewFromJson(*view);
  return e;
}

Json entryToJson(const RecentDocumentEntry& e) {
  Json o = Json::object();
  o["path"] = e.path.toStdString();
  o["title"] = e.title.toStdString();
  o["type"] = documentTypeName(e.type).toStdString();
  o["lastOpenedAt"] = e.lastOpenedAt.toMSecsSinceEpoch();
  o["pdfViewState"] = e.pdfViewState ? viewToJson(*e.pdfViewState) : Json(nullptr);
  return o;
}

}  // namespace

std::string PdfDocumentViewState::toJson() const { return viewToJson(*this).dump(); }

PdfDocumentViewState PdfDocumentViewState::fromJson(const std::string& objectJson) {
  return viewFromJson(Json::parse(objectJson));
}

std::string RecentDocumentEntry::toJson() const { return entryToJson(*this).dump(); }

RecentDocumentEntry RecentDocumentEntry::fromJson(const std::string& objectJson) {
  return entryFromJson(Json::parse(objectJson));
}

DocumentHistoryService::DocumentHistoryService(std::shared_ptr<preferences::PreferencesStore> store)
    : store_(std::move(store)) {
  fileReadAgain_ = store_->whenReadAgain();
  if (!fileReadAgain_) return;
  readAgainOwner_ = std::make_unique<QObject>();
  continueOnUi(*fileReadAgain_, readAgainOwner_.get(), [this](const QFuture<QVariantMap>&) {
    if (joinFileReadAgain()) persist();
  });
}

QString DocumentHistoryService::displayTitleFor(const QString& path, const QString& title) {
  if (!title.isEmpty()) return title;
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return p.split(QLatin1Char('/')).last();
}

std::string DocumentHistoryService::encodeEntries(const std::vector<RecentDocumentEntry>& entries) {
  Json arr = Json::array();
  for (const auto& e : entries) arr.push_back(entryToJson(e));
  return arr.dump();
}

// The stored list in `entries`; false, leaving them as they are, for text that is no list.
bool DocumentHistoryService::decodeInto(const QString& text, std::vector<RecentDocumentEntry>* entries) {
  if (text.isEmpty()) return false;
  Json decoded;
  try {
    decoded = Json::parse(text.toStdString());
  } catch (const std::exception& e) {
    logger_.warning("Failed to load document history.", std::string("FormatException: ") + e.what());
    return false;
  }
  if (!decoded.is_array()) return false;
  entries->clear();
  for (const auto& item : decoded) {
    if (!item.is_object()) continue;
    try {
      entries->push_back(entryFromJson(item));
    } catch (const std::exception& e) {
      // One malformed item costs only itself; the rest of the list still loads.
      logger_.warning("Failed to load document history.", e.what());
    }
  }
  return true;
}

QFuture<void> DocumentHistoryService::load() {
  const auto text = store_->getString(QString::fromLatin1(kDocumentHistoryKey));
  if (text && decodeInto(*text, &entries_)) notifyListeners();
  return QtFuture::makeReadyFuture();
}

// The store had no file to read at the start, so the list began empty and every entry in it was
// noted during this run: they come first, then the file's own entries without their paths, a
// document's view kept from the file where this run has none. True when the joined list is
// still to be written.
bool DocumentHistoryService::joinFileReadAgain() {
  if (!fileReadAgain_ || !fileReadAgain_->isFinished()) return false;
  const QFuture<QVariantMap> done = *std::exchange(fileReadAgain_, std::nullopt);
  if (done.isCanceled() || done.resultCount() == 0) return false;
  std::vector<RecentDocumentEntry> fromFile;
  decodeInto(done.result().value(QString::fromLatin1(kDocumentHistoryKey)).toString(), &fromFile);
  const bool notedThisRun = !entries_.empty();
  for (auto& e : fromFile) {
    auto it = findEntry(e.path);
    if (it == entries_.end()) {
      entries_.push_back(std::move(e));
    } else if (!it->pdfViewState) {
      it->pdfViewState = e.pdfViewState;
    }
  }
  trimToLimit();
  notifyListeners();
  return notedThisRun;
}

std::vector<RecentDocumentEntry>::iterator DocumentHistoryService::findEntry(const QString& path) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.path == path; });
}

void DocumentHistoryService::trimToLimit() {
  if (entries_.size() > static_cast<size_t>(kDocumentHistoryLimit)) entries_.resize(kDocumentHistoryLimit);
}

QFuture<void> DocumentHistoryService::noteDocumentOpened(const QString& path, const QString& title,
                                                         DocumentType type) {
  std::optional<PdfDocumentViewState> view;
  auto it = findEntry(path);
  if (it != entries_.end()) {
    view = it->pdfViewState;
    entries_.erase(it);
  }
  RecentDocumentEntry e{path, displayTitleFor(path, title), type, now(), view};
  entries_.insert(entries_.begin(), std::move(e));
  trimToLimit();
  QFuture<void> written = persist();
  // The list is changed and its write on its way: readers see the new list already, so the
  // listeners need not wait for the disk.
  notifyListeners();
  return written;
}

QFuture<void> DocumentHistoryService::savePdfViewState(QPointF center, int pageNumber,
                                                       const QString& path, const QString& title,
                                                       double zoom) {
  const PdfDocumentViewState view{pageNumber, zoom, center.x(), center.y()};
  auto it = findEntry(path);
  if (it != entries_.end()) {
    it->title = displayTitleFor(path, title);
    it->type = DocumentType::pdf;
    it->pdfViewState = view;
  } else {
    entries_.insert(entries_.begin(),
                    RecentDocumentEntry{path, displayTitleFor(path, title), DocumentType::pdf, now(), view});
    trimToLimit();
  }
  return persist();
}

std::optional<PdfDocumentViewState> DocumentHistoryService::getPdfViewState(const QString& path) const {
  for (const auto& e : entries_) {
    if (e.path == path) return e.pdfViewState;
  }
  return std::nullopt;
}

// A failed write is logged once for a run of failures with the same reason (a store that refuses
// every write says so once), and again after a write went through. A write still under way when
// the application object goes is reported then, after the store has finished it.
struct DocumentHistoryService::WriteReports {
  explicit WriteReports(logging::Logger logger) : logger(std::move(logger)) {}

  void report(const QFuture<void>& done) {
    try {
      QFuture<void>(done).waitForFinished();
      lastFailure.reset();
    } catch (const std::exception& e) {
      if (lastFailure == e.what()) return;
      lastFailure = e.what();
      logger.warning("Failed to persist document history.", e.what());
    }
  }

  // Reports the writes still unreported, when the application object goes.
  class AtExit : public QObject {
   public:
    AtExit(std::weak_ptr<WriteReports> reports)
        : QObject(QCoreApplication::instance()), reports_(std::move(reports)) {}
    ~AtExit() override {
      if (const auto reports = reports_.lock()) {
        for (const auto& [id, write] : std::exchange(reports->unreported, {})) reports->report(write);
      }
    }

   private:
    std::weak_ptr<WriteReports> reports_;
  };

  logging::Logger logger;
  std::optional<std::string> lastFailure;
  std::map<std::uint64_t, QFuture<void>> unreported;
  std::uint64_t nextId = 0;
  QPointer<AtExit> atExit;
};

QFuture<void> DocumentHistoryService::persist() {
  // Joined before it is written: a write after the file was read again would replace its list.
  joinFileReadAgain();
  if (!reports_) reports_ = std::make_shared<WriteReports>(logger_);
  // The text is built now, so this write stores the list as it stands at this moment.
  const QString text = QString::fromStdString(encodeEntries(entries_));
  QFuture<void> write;
  try {
    write = store_->setString(QString::fromLatin1(kDocumentHistoryKey), text);
  } catch (const std::exception& e) {
    logger_.warning("Failed to persist document history.", e.what());
    return QtFuture::makeReadyFuture();
  }
  if (write.isFinished()) {
    reports_->report(write);
    return QtFuture::makeReadyFuture();
  }
  const std::uint64_t id = ++reports_->nextId;
  reports_->unreported.emplace(id, write);
  if (!reports_->atExit && QCoreApplication::instance()) reports_->atExit = new WriteReports::AtExit(reports_);
  // The store finishes the write on its own thread: nothing may be chained on it there. The
  // report touches nothing of this service, so it may come after the service is gone.
  return continueOnUi(write, QCoreApplication::instance(),
                      [reports = reports_, id](QFuture<void> done) {
                        if (reports->unreported.erase(id) > 0) reports->report(done);
                      });
}

}  // namespace corvel
