#pragma once
// The live document service of each open text tab, by tab identifier. The screen that owns a
// service registers it and unregisters it before disposing it; the registry only refers to it.

#include <QString>

#include <map>
#include <memory>

namespace corvel {

class TextEditorService;

class TextEditorServiceRegistry {
 public:
  TextEditorServiceRegistry() = default;

  // Stores the entry; an identifier registered again is replaced.
  void registerService(const QString& tabId, const std::shared_ptr<TextEditorService>& service);
  void unregister(const QString& tabId);
  // The service, or null when none is registered (or it no longer exists).
  std::shared_ptr<TextEditorService> lookup(const QString& tabId) const;

 private:
  std::map<QString, std::weak_ptr<TextEditorService>> services_;
};

}  // namespace corvel
