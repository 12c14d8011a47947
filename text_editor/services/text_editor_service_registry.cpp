/*
 * Holds each tab's service by weak reference under its tab identifier, so the registry never keeps
 * a service alive.
 */
#include "text_editor/services/text_editor_service_registry.h"

namespace corvel {

void TextEditorServiceRegistry::registerService(const QString& tabId,
                                                const std::shared_ptr<TextEditorService>& service) {
  services_[tabId] = service;
}

void TextEditorServiceRegistry::unregister(const QString& tabId) { services_.erase(tabId); }

std::shared_ptr<TextEditorService> TextEditorServiceRegistry::lookup(const QString& tabId) const {
  const auto it = services_.find(tabId);
  // An entry whose service was destroyed stays in the map; lock() then yields null.
  return it == services_.end() ? nullptr : it->second.lock();
}

}  // namespace corvel
