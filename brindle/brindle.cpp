#include "brindle/brindle.h"

#include <QVBoxLayout>

#include "brindle/src/popup_tooltip/popup_tooltip.h"
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"

namespace brindle {

TooltipBuilder brindleTooltipBuilder() {
  return [](const TooltipRequest& request, HideCallback onHide, QWidget* layer) -> QWidget* {
    return new PopupTooltip(request, std::move(onHide),
                            lookupService<ChineseTextSpanBuilderService>(),
                            lookupService<WordLookupService>(), brindleTooltipBuilder(), layer);
  };
}

Brindle::Brindle(QWidget* parent) : Brindle(std::vector<TextRun>{}, parent) {}

Brindle::Brindle(const std::vector<TextRun>& runs, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new TappableText(lookupService<WordLookupService>(), brindleTooltipBuilder(), this);
  layout->addWidget(text_);
  text_->setRuns(runs);
}

namespace {
std::shared_ptr<OverlayEntry>& activeSlot() {
  static auto* slot = new std::shared_ptr<OverlayEntry>;
  return *slot;
}
}  // namespace

QWidget* Brindle::activePopup() {
  const auto& slot = activeSlot();
  return slot && slot->mounted() ? slot->widget() : nullptr;
}

void Brindle::hideActivePopup() {
  auto& slot = activeSlot();
  if (!slot) return;
  auto entry = std::move(slot);
  slot.reset();
  entry->remove();
}

bool Brindle::showPopupForText(int charIndex, QWidget* context, const QRectF& globalRect,
                               const QString& text) {
  hideActivePopup();
  const auto result = lookupService<WordLookupService>()->lookupWord(text, charIndex);
  if (!result || !context) return false;
  const TooltipRequest request{result->entries, globalRect};
  // The popup's own hide acts once, and empties the slot only while the slot still holds it.
  auto weak = std::make_shared<std::weak_ptr<OverlayEntry>>();
  auto hidden = std::make_shared<bool>(false);
  HideCallback hide = [weak, hidden] {
    if (*hidden) return;
    *hidden = true;
    auto entry = weak->lock();
    if (!entry) return;
    if (activeSlot() == entry) activeSlot().reset();
    entry->remove();
  };
  auto builder = brindleTooltipBuilder();
  auto entry = OverlayEntry::insert(context, [&](QWidget* layer) {
    return builder(request, hide, layer);
  });
  if (!entry) return false;
  *weak = entry;
  activeSlot() = entry;
  return true;
}

}  // namespace brindle
