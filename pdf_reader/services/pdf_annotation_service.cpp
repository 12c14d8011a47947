/*
 * Runs the highlight work of one PDF tab. Attaching, editing and saving go through _run, which
 * admits one operation at a time and checks that the viewer's reference still holds the bound
 * document. When an operation ends, _run clears the busy flag on the UI thread, notifies listeners
 * and starts any attach that waited. applyHighlightColor computes per-highlight changes and hands
 * them to _mutate, which checks permission, applies them through a ChangeRun one by one, marks the
 * tab modified and reloads highlights and pages. Saving encodes the document, persists it against
 * the tab's file version, and updates the tab, the title and the history. The registry maps tab
 * identifiers to services without owning them.
 */
#include "pdf_reader/services/pdf_annotation_service.h"

#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <map>
#include <set>

#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/tabs/tab_service.h"
#include "pdf_reader/services/future_value.h"
#include "pdf_reader/services/pdf_annotation_repository.h"
#include "pdf_reader/services/pdf_highlight_geometry.h"
#include "platform/async/continue_on_ui.h"

namespace corvel {
namespace {

using pdf::PdfRect;

// Wraps the message in a PdfAnnotationStateError so that a refusal reaches callers through the
// future, like any other failure, rather than as a throw.
template <class T>
QFuture<T> failedWith(const char* message) {
  return failed<T>(std::make_exception_ptr(PdfAnnotationStateError(message)));
}

// Tells whether the action failed with pdf::PdfAnnotationMutationException. _mutate treats that
// kind as possibly having changed the document, so it still marks the tab and refreshes.
bool isMutationError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const pdf::PdfAnnotationMutationException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// An attach asked for while an operation runs. The shared document stays alive while it waits. The
// QPointer becomes null if the reference is destroyed meanwhile, and startPendingAttach turns that
// into an error.
struct PdfAnnotationService::PendingAttach {
  std::shared_ptr<pdf::PdfDocument> document;
  QPointer<pdf::PdfDocumentRef> documentRef;
  std::shared_ptr<QPromise<void>> promise;
};

PdfAnnotationService::PdfAnnotationService(std::shared_ptr<PdfAnnotationRepository> repository,
                                           std::shared_ptr<TabService> tabService,
                                           std::shared_ptr<DocumentHistoryService> historyService)
    : repository_(std::move(repository)),
      tabService_(std::move(tabService)),
      historyService_(std::move(historyService)),
      context_(std::make_unique<QObject>()) {}

// A waiting attach's future would otherwise never finish; cancelling before finishing makes it end
// as cancelled.
PdfAnnotationService::~PdfAnnotationService() {
  if (pendingAttach_) {
    pendingAttach_->promise->future().cancel();
    pendingAttach_->promise->finish();
  }
}

void PdfAnnotationService::notify() {
  if (!disposed_) notifyListeners();
}

// Backslashes become slashes first so that a Windows path splits at its folders too:
// "C:\\docs\\what?.pdf" gives "what?.pdf". A path whose last component is empty, such as one
// ending in a slash, is returned unchanged.
QString PdfAnnotationService::titleForPath(const QString& path) {
  QString slashed = path;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Taken literally: "#" and "?" are part of a file's name, not of a URI.
  const QString name = QFileInfo(slashed).fileName();
  return name.isEmpty() ? path : name;
}

// The tab is looked up before tabId_ is set, so a lookup that throws leaves the service
// uninitialized and it can be initialized again.
void PdfAnnotationService::initialize(const QString& tabId) {
  if (tabId_) throw PdfAnnotationStateError("Annotation service already initialized.");
  const TabModelPtr tab = tabService_->findTab(tabId);
  tabId_ = tabId;
  filePath_ = tab->filePath;
  title_ = tab->title;
}

// Afterwards _run refuses every request with its busy message, and _requireDocument refuses too.
// The document is only dropped from the weak pointer, not closed.
void PdfAnnotationService::dispose() {
  disposed_ = true;
  document_.reset();
}

// The document that edits and saves work on: bound, still alive, with annotations supported and
// the service not disposed. supported_ is false while an attach loads, so nothing edits a
// half-loaded binding.
std::shared_ptr<pdf::PdfDocument> PdfAnnotationService::_requireDocument() const {
  auto document = document_.lock();
  if (!supported_ || !document || disposed_) throw PdfAnnotationStateError("PDF annotations are unavailable.");
  return document;
}

template <class T>
QFuture<T> PdfAnnotationService::_run(std::function<QFuture<T>(std::shared_ptr<pdf::PdfDocument>)> operation,
                                      pdf::PdfDocumentRef* documentRef, std::shared_ptr<pdf::PdfDocument> expected) {
  // A busy or disposed service leaves busy_ as it is and schedules no continuation, so listeners
  // hear nothing of the refused request.
  if (busy_ || disposed_) return failedWith<T>("A PDF operation is already in progress.");
  busy_ = true;
  notify();
  QFuture<T> running;
  try {
    // Without an explicit reference, the bound one is used. Only runAttach passes expected, so
    // that the viewer's reference is checked against the new document rather than the old binding.
    pdf::PdfDocumentRef* ref = documentRef ? documentRef : documentRef_.data();
    if (!ref) throw PdfAnnotationStateError("PDF document is unavailable.");
    // Held for the whole operation, so the document stays open under it.
    std::shared_ptr<pdf::PdfDocument> loaded = ref->document();
    if (!loaded) throw PdfAnnotationStateError("PDF document is unavailable.");
    if (loaded != (expected ? expected : document_.lock()))
      throw PdfAnnotationStateError("PDF document has changed.");
    // A synchronous throw from operation becomes a failed future, so the continuation still runs
    // and busy_ is cleared.
    running = operation(loaded);
  } catch (...) {
    running = failed<T>(std::current_exception());
  }
  return continueOnUi(running, context_.get(), [this](QFuture<T> done) -> T {
    // busy_ is cleared before startPendingAttach, which does nothing while busy; a waiting attach
    // then starts its own _run from here.
    busy_ = false;
    notify();
    startPendingAttach();
    try {
      return futureValue(done);
    } catch (...) {
      logger_.warning("PDF annotation operation failed", pdf::exceptionText(std::current_exception()));
      throw;
    }
  });
}

// --- Attaching

QFuture<void> PdfAnnotationService::attachDocument(std::shared_ptr<pdf::PdfDocument> document,
                                                   pdf::PdfDocumentRef* documentRef) {
  // A disposed service skips the queue: runAttach then fails at once in _run.
  if (busy_ && !disposed_) {
    // Carried out when the running operation ends; a later attach replaces a waiting one.
    if (pendingAttach_) pendingAttach_->promise->finish();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    pendingAttach_ = std::make_unique<PendingAttach>(PendingAttach{std::move(document), documentRef, promise});
    return promise->future();
  }
  return runAttach(std::move(document), documentRef);
}

void PdfAnnotationService::startPendingAttach() {
  if (!pendingAttach_ || busy_) return;
  // Moved out before running, so the slot is free for an attach that arrives while this one runs.
  std::unique_ptr<PendingAttach> pending = std::move(pendingAttach_);
  if (!pending->documentRef) {
    pending->promise->setException(std::make_exception_ptr(PdfAnnotationStateError("PDF document is unavailable.")));
    pending->promise->finish();
    return;
  }
  auto promise = pending->promise;
  // The waiting caller's promise receives the attach's outcome: its error, or plain completion.
  continueOnUi(runAttach(pending->document, pending->documentRef), context_.get(), [promise](QFuture<void> done) {
    try {
      futureValue(done);
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
}

QFuture<void> PdfAnnotationService::runAttach(std::shared_ptr<pdf::PdfDocument> document,
                                              QPointer<pdf::PdfDocumentRef> documentRef) {
  std::weak_ptr<pdf::PdfDocument> weak = document;
  return _run<void>(
      [this, weak, documentRef](std::shared_ptr<pdf::PdfDocument> loaded) -> QFuture<void> {
        if (!tabId_) throw PdfAnnotationStateError("Initialize the annotation service first.");
        // The binding changes before loading, and supported_ stays false until the highlights have
        // loaded. A failed support check or load therefore leaves the new document bound but
        // unusable for edits and saves.
        document_ = weak;
        documentRef_ = documentRef;
        supported_ = false;
        auto support = repository_->isSupported(loaded);
        return continueOnUi(support, context_.get(),
                            [this, loaded](QFuture<bool> supported) -> QFuture<void> {
                              const bool ok = futureValue(supported);
                              return continueOnUi(repository_->load(loaded), context_.get(),
                                                  [this, ok](QFuture<std::vector<pdf::PdfHighlight>> loadedList) {
                                                    highlights_ = futureValue(loadedList);
                                                    supported_ = ok;
                                                  });
                            })
            .unwrap();
      },
      documentRef.data(), document);
}

// --- Saving

QFuture<bool> PdfAnnotationService::save(bool saveAs) {
  // No reference or expected document is passed, so _run checks the bound reference against
  // document_. A viewer that opened another file makes the save fail with "PDF document has
  // changed.".
  return _run<bool>([this, saveAs](std::shared_ptr<pdf::PdfDocument>) -> QFuture<bool> {
    return continueOnUi(_requireDocument()->encode(), context_.get(),
                        [this, saveAs](QFuture<QByteArray> encoded) {
                          return persistEncoded(futureValue(encoded), saveAs);
                        })
        .unwrap();
  });
}

QFuture<bool> PdfAnnotationService::persistEncoded(const QByteArray& bytes, bool saveAs) {
  // The tab's file is replaced only while it holds what the tab read or wrote; without the tab
  // there is nothing to check it against, so nothing is written.
  const TabModelPtr tab = tabService_->tryFindTab(*tabId_);
  // Reaching this point needs a successful attach, which required tabId_. Save As still proceeds
  // without the tab, just with no version to check against.
  if (!tab && !saveAs) return QtFuture::makeReadyFuture(false);
  // A null target path asks for a dialog. The start folder is the current file's folder, and the
  // tab's version lets the repository refuse a file written elsewhere. A null result, as from a
  // cancelled dialog, gives false.
  auto persisted = repository_->_persist(bytes, saveAs ? std::nullopt : filePath_, title_,
                                         filePath_ ? FileService::folderOf(*filePath_) : std::nullopt,
                                         tab ? tab->fileVersion : std::nullopt);
  return continueOnUi(persisted, context_.get(),
                      [this](QFuture<std::optional<SavedFile>> done) -> QFuture<bool> {
                        const std::optional<SavedFile> saved = futureValue(done);
                        if (!saved) return QtFuture::makeReadyFuture(false);
                        return finishSave(*saved);
                      })
      .unwrap();
}

// The service follows the saved path even if the tab has gone; only a tab that still exists is
// updated and marked unmodified. The future is true once history records the document, and a
// failing history note fails the save after the file was written.
QFuture<bool> PdfAnnotationService::finishSave(const SavedFile& saved) {
  const QString& path = saved.path;
  filePath_ = path;
  title_ = titleForPath(path);
  if (const TabModelPtr tab = tabService_->tryFindTab(*tabId_)) {
    tab->filePath = filePath_;
    tab->fileVersion = saved.version;
    tab->title = title_;
    tabService_->setModified(*tabId_, false);
    tabService_->notifyTabStateChanged();
  }
  return continueOnUi(historyService_->noteDocumentOpened(path, title_, DocumentType::pdf), context_.get(),
                      [](QFuture<void> noted) {
                        futureValue(noted);
                        return true;
                      });
}

// --- Highlighting

QFuture<void> PdfAnnotationService::applyHighlightColor(const QList<pdf::PdfTextRange>& ranges,
                                                        std::optional<QRgb> color) {
  // Per page, groups gets the selection rectangles, texts the page text of the last range on that
  // page, and selected the character indices of every range. A range that _selectionRects rejects
  // fails the whole request before anything changes.
  pdf::PdfRectGroupsByPage groups;
  std::map<int, pdf::PdfPageText> texts;
  std::map<int, std::set<int>> selected;
  try {
    for (const pdf::PdfTextRange& range : ranges) {
      std::vector<PdfRect> rects = _selectionRects(range);
      // A range without rectangles, such as only a space, adds no group. It still adds its page
      // text and characters, so it can reshape existing highlights when another range has
      // rectangles.
      if (!rects.empty()) groups[range.pageNumber()].push_back(std::move(rects));
      texts[range.pageNumber()] = range.pageText;
      for (int i = range.start; i < range.end; ++i) selected[range.pageNumber()].insert(i);
    }
  } catch (...) {
    return failed<void>(std::current_exception());
  }
  // If no range yields rectangles, nothing happens, even when clearing: a selection of only
  // whitespace changes nothing.
  if (groups.empty()) return QtFuture::makeReadyFuture();
  // One group per page over all its selected characters.
  for (auto& [page, pageGroups] : groups) {
    const std::set<int>& chosen = selected[page];
    // Overlapping or separate ranges on one page merge into one group, built from runs over the
    // union of the chosen characters, so each page gets one new highlight.
    pageGroups = {pdf::textRunRects(texts[page], [&](int i) { return chosen.count(i) > 0; })};
  }

  auto changes = std::make_shared<std::vector<Change>>();
  // Highlights on pages without a range are skipped. A rectangle over no chosen character is kept;
  // one over some chosen characters is replaced by runs of its covered, unchosen characters. For
  // example, clearing "highlight" from a highlight over "Hello highlight" leaves it over "Hello".
  for (const pdf::PdfHighlight& h : highlights_) {
    auto text = texts.find(h.pageNumber);
    if (text == texts.end()) continue;
    const pdf::PdfPageText& pageText = text->second;
    const std::set<int>& chosen = selected[h.pageNumber];
    std::vector<PdfRect> rects;
    bool touched = false;
    for (const PdfRect& rect : h.rects) {
      std::set<int> covered;
      for (int i = 0; i < pageText.charRects.size(); ++i)
        if (_coversCharacter(rect, pageText.charRects[i])) covered.insert(i);
      const bool hit = std::any_of(covered.begin(), covered.end(), [&](int i) { return chosen.count(i) > 0; });
      if (!hit) {
        rects.push_back(rect);
        continue;
      }
      touched = true;
      const std::vector<PdfRect> rest = pdf::textRunRects(
          pageText, [&](int i) { return covered.count(i) > 0 && chosen.count(i) == 0; });
      rects.insert(rects.end(), rest.begin(), rest.end());
    }
    if (!touched) continue;
    // A locked highlight that would change fails the whole request before any change is made,
    // whether colouring or clearing.
    if (h.locked) return failedWith<void>("This annotation is locked.");
    // Empty rects mean every covered character was chosen, so ChangeRun deletes the highlight
    // instead of reshaping it.
    changes->push_back({h, std::move(rects)});
  }
  // With a colour and no existing highlight touched, only the new highlights are added.
  if (changes->empty() && !color) return QtFuture::makeReadyFuture();
  // Pages come in ascending order, and within a page higher annotation indices come first;
  // ChangeRun applies the changes in this order.
  std::sort(changes->begin(), changes->end(), [](const Change& a, const Change& b) {
    if (a.highlight.pageNumber != b.highlight.pageNumber) return a.highlight.pageNumber < b.highlight.pageNumber;
    return a.highlight.annotationIndex > b.highlight.annotationIndex;
  });

  // Pages whose highlights were only reshaped render again too.
  std::set<int> pageSet;
  for (const auto& [page, g] : groups) pageSet.insert(page);
  for (const Change& c : *changes) pageSet.insert(c.highlight.pageNumber);
  const QList<int> pages(pageSet.begin(), pageSet.end());

  // Counts the existing highlights changed before any failure; changed() lets _mutate tell whether
  // a failed run left the document altered.
  auto applied = std::make_shared<int>(0);
  return _mutate(
      pages,
      [this, changes, applied, groups, color](std::shared_ptr<pdf::PdfDocument> document) {
        return applyChanges(std::move(document), changes, applied, groups, color);
      },
      [applied] { return *applied > 0; });
}

// The changes one after another, each started by the previous one's continuation from the event
// loop: nothing nests, so a selection over thousands of highlights needs no deeper stack than
// one over a single highlight.
struct PdfAnnotationService::ChangeRun : std::enable_shared_from_this<ChangeRun> {
  PdfAnnotationService* service = nullptr;
  std::shared_ptr<pdf::PdfDocument> document;
  std::shared_ptr<std::vector<Change>> changes;
  std::shared_ptr<int> applied;
  pdf::PdfRectGroupsByPage groups;
  std::optional<QRgb> color;
  std::size_t next = 0;
  // Dropped unfinished (the service went away), it ends as cancelled.
  QPromise<void> promise;

  // next equal to changes->size() marks the final step: the add of the new highlights, or
  // immediate success when there is no colour. groups is moved into add because that step runs
  // only once.
  void runNext() {
    QFuture<void> step;
    const bool last = next == changes->size();
    try {
      if (last) {
        if (!color) return settle({});
        step = service->repository_->add(document, std::move(groups), *color);
      } else {
        const Change& c = (*changes)[next];
        step = c.rects.empty() ? service->repository_->deleteHighlight(document, c.highlight)
                               : service->repository_->replaceGeometry(document, c.highlight, c.rects);
      }
    } catch (...) {
      return settle(std::current_exception());
    }
    // self keeps the run alive between steps. The continuation, not this call, starts the next
    // step, so each step runs from the event loop.
    continueOnUi(step, service->context_.get(), [self = shared_from_this(), last](QFuture<void> done) {
      try {
        futureValue(done);
      } catch (...) {
        return self->settle(std::current_exception());
      }
      if (last) return self->settle({});
      // applied counts only changes of existing highlights, and only after the step succeeded; the
      // final add is not counted.
      ++*self->applied;
      ++self->next;
      self->runNext();
    });
  }

  // Ends the run, either with the first error, which stops any further steps, or after the final
  // step.
  void settle(std::exception_ptr error) {
    if (error) promise.setException(error);
    promise.finish();
  }
};

QFuture<void> PdfAnnotationService::applyChanges(std::shared_ptr<pdf::PdfDocument> document,
                                                 std::shared_ptr<std::vector<Change>> changes,
                                                 std::shared_ptr<int> applied, pdf::PdfRectGroupsByPage groups,
                                                 std::optional<QRgb> color) {
  auto run = std::make_shared<ChangeRun>();
  run->service = this;
  run->document = std::move(document);
  run->changes = std::move(changes);
  run->applied = std::move(applied);
  run->groups = std::move(groups);
  run->color = color;
  run->promise.start();
  // The future is taken before runNext, which may settle at once; after this function returns, the
  // run lives on only in its continuations.
  QFuture<void> result = run->promise.future();
  run->runNext();
  return result;
}

QFuture<void> PdfAnnotationService::_mutate(QList<int> pages,
                                            std::function<QFuture<void>(std::shared_ptr<pdf::PdfDocument>)> action,
                                            std::function<bool()> changed) {
  // Support is asked of the repository again before every mutation, regardless of the supported_
  // set at attach.
  return _run<void>([=, this](std::shared_ptr<pdf::PdfDocument>) -> QFuture<void> {
    const auto document = _requireDocument();
    return continueOnUi(repository_->isSupported(document), context_.get(),
                        [=, this](QFuture<bool> supported) -> QFuture<void> {
                          if (!futureValue(supported))
                            throw PdfAnnotationStateError("PDF annotations are not permitted.");
                          return continueOnUi(action(document), context_.get(),
                                              [=, this](QFuture<void> acted) -> QFuture<void> {
                                                std::exception_ptr error;
                                                try {
                                                  futureValue(acted);
                                                } catch (...) {
                                                  error = std::current_exception();
                                                }
                                                // A failure before anything changed fails plainly,
                                                // with no marking or refresh. A mutation error, or a
                                                // failure after at least one change, still marks the
                                                // tab modified and refreshes, then fails with the
                                                // action's error.
                                                if (error && !isMutationError(error) && !changed())
                                                  return failed<void>(error);
                                                if (tabService_->tryFindTab(*tabId_))
                                                  tabService_->setModified(*tabId_, true);
                                                return refresh(document, pages, error);
                                              })
                              .unwrap();
                        })
        .unwrap();
  });
}

// revision_ rises once per refresh whatever fails, so three successful edits give revision 3. A
// highlight load error is kept; a page reload error is kept only when no load error came first.
QFuture<void> PdfAnnotationService::refresh(std::shared_ptr<pdf::PdfDocument> document, QList<int> pages,
                                            std::exception_ptr actionError) {
  return continueOnUi(
             repository_->load(document), context_.get(),
             [=, this](QFuture<std::vector<pdf::PdfHighlight>> loaded) -> QFuture<void> {
               auto refreshError = std::make_shared<std::exception_ptr>();
               try {
                 highlights_ = futureValue(loaded);
               } catch (...) {
                 *refreshError = std::current_exception();
               }
               ++revision_;
               QFuture<void> reloading;
               try {
                 reloading = document->reloadPages(pages);
               } catch (...) {
                 reloading = failed<void>(std::current_exception());
               }
               return continueOnUi(reloading, context_.get(), [=, this](QFuture<void> reloaded) {
                 try {
                   futureValue(reloaded);
                 } catch (...) {
                   if (!*refreshError) *refreshError = std::current_exception();
                 }
                 // The action's error takes priority; any refresh error is then only logged.
                 if (actionError) {
                   if (*refreshError)
                     logger_.warning("Could not refresh PDF after partial annotation mutation",
                                     pdf::exceptionText(*refreshError));
                   std::rethrow_exception(actionError);
                 }
                 if (*refreshError) std::rethrow_exception(*refreshError);
               });
             })
      .unwrap();
}

// --- Registry

std::shared_ptr<PdfAnnotationService> PdfAnnotationServiceRegistry::registerService(
    const QString& tabId, std::shared_ptr<PdfAnnotationService> service) {
  // Entries are weak, so the registry keeps no service alive.
  services_[tabId] = service;
  return service;
}

// The entry is erased even when its service has already gone; null is returned then, as for an
// unknown identifier.
std::shared_ptr<PdfAnnotationService> PdfAnnotationServiceRegistry::unregister(const QString& tabId) {
  auto it = services_.find(tabId);
  if (it == services_.end()) return nullptr;
  auto service = it->second.lock();
  services_.erase(it);
  return service;
}

std::shared_ptr<PdfAnnotationService> PdfAnnotationServiceRegistry::lookup(const QString& tabId) const {
  auto it = services_.find(tabId);
  return it == services_.end() ? nullptr : it->second.lock();
}

// Expired entries count as not busy.
bool PdfAnnotationServiceRegistry::isBusy() const {
  return std::any_of(services_.begin(), services_.end(), [](const auto& entry) {
    auto service = entry.second.lock();
    return service && service->isBusy();
  });
}

}  // namespace corvel
