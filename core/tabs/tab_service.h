#pragma once
// The owner of every open tab: the ordered list and the active index as observable values.
// Screens change a record's fields in place, then ask the service to publish.

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/tabs/tab_model.h"
#include "platform/registry/observable.h"

namespace corvel {

// Raised by findTab (and setTitle / setModified) for an identifier that no open tab has.
class TabNotFoundException : public std::out_of_range {
 public:
  explicit TabNotFoundException(const QString& id);
};

using TabList = std::shared_ptr<const std::vector<TabModelPtr>>;

class TabService {
 public:
  TabService();

  // Every change publishes a new list object; observers compare by object.
  Observable<TabList> tabs;
  Observable<int> activeIndex{-1};

  TabModelPtr addTab(const QString& title, DocumentType type,
                     std::optional<QString> filePath = std::nullopt,
                     std::optional<QString> textContent = std::nullopt,
                     bool textIsMarkdown = false);
  void closeTab(int index);
  void setActiveTab(int index);
  void setTitle(const QString& tabId, const QString& title);
  void setModified(const QString& tabId, bool modified);
  TabModelPtr findTab(const QString& tabId) const;
  // The tab or null, for callers that may run after their tab closed.
  TabModelPtr tryFindTab(const QString& tabId) const;
  void notifyTabStateChanged();

  const std::vector<TabModelPtr>& currentTabs() const { return *tabs.value(); }
  int nextTabNumber() const { return nextTabNumber_; }

 private:
  void publish(std::vector<TabModelPtr> list);
  int nextTabNumber_ = 1;
};

}  // namespace corvel
