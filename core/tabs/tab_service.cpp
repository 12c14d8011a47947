#include "core/tabs/tab_service.h"

namespace corvel {

QString documentTypeName(DocumentType type) {
  return type == DocumentType::pdf ? QStringLiteral("pdf") : QStringLiteral("text");
}

DocumentType documentTypeFromName(const QString& name) {
  return name == QLatin1String("pdf") ? DocumentType::pdf : DocumentType::text;
}

TabNotFoundException::TabNotFoundException(const QString& id)
    : std::out_of_range("Bad state: No element (no open tab with id " + id.toStdString() + ")") {}

TabService::TabService() : tabs(std::make_shared<const std::vector<TabModelPtr>>()) {}

void TabService::publish(std::vector<TabModelPtr> list) {
  tabs.setValue(std::make_shared<const std::vector<TabModelPtr>>(std::move(list)));
}

TabModelPtr TabService::addTab(const QString& title, DocumentType type,
                               std::optional<QString> filePath,
                               std::optional<QString> textContent, bool textIsMarkdown) {
  auto tab = std::make_shared<TabModel>();
  tab->id = QStringLiteral("tab_") + QString::number(nextTabNumber_++);
  tab->title = title;
  tab->type = type;
  tab->filePath = std::move(filePath);
  tab->textContent = std::move(textContent);
  tab->textIsMarkdown = textIsMarkdown;
  auto list = currentTabs();
  list.push_back(tab);
  const int last = static_cast<int>(list.size()) - 1;
  publish(std::move(list));
  activeIndex.setValue(last);
  return tab;
}

void TabService::closeTab(int index) {
  const int count = static_cast<int>(currentTabs().size());
  if (index < 0 || index >= count) return;
  auto list = currentTabs();
  list.erase(list.begin() + index);
  const int remaining = static_cast<int>(list.size());
  publish(std::move(list));
  if (remaining == 0) {
    activeIndex.setValue(-1);
  } else if (activeIndex.value() >= remaining) {
    activeIndex.setValue(remaining - 1);
  } else if (index < activeIndex.value()) {
    activeIndex.setValue(activeIndex.value() - 1);
  }
}

void TabService::setActiveTab(int index) {
  if (index < 0 || index >= static_cast<int>(currentTabs().size())) return;
  activeIndex.setValue(index);
}

TabModelPtr TabService::tryFindTab(const QString& tabId) const {
  for (const auto& t : currentTabs()) {
    if (t->id == tabId) return t;
  }
  return nullptr;
}

TabModelPtr TabService::findTab(const QString& tabId) const {
  auto tab = tryFindTab(tabId);
  if (!tab) throw TabNotFoundException(tabId);
  return tab;
}

void TabService::setTitle(const QString& tabId, const QString& title) {
  findTab(tabId)->title = title;
  notifyTabStateChanged();
}

void TabService::setModified(const QString& tabId, bool modified) {
  auto tab = findTab(tabId);
  if (tab->isModified == modified) return;
  tab->isModified = modified;
  notifyTabStateChanged();
}

void TabService::notifyTabStateChanged() { publish(currentTabs()); }

}  // namespace corvel
