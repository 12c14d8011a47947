#pragma once
// The popup of a lookup: every entry found, one under the other with rule lines between,
// in a bubble beside the target, in the colours of the window's brightness.

#include <QScrollArea>

#include <memory>
#include <optional>
#include <vector>

#include "brindle/src/popup_tooltip/tooltip_overlay.h"
#include "brindle/src/popup_tooltip/tooltip_request.h"
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"

namespace brindle {

class RichTextView;

inline constexpr const char16_t* kTooltipDivider = u"────────────";

struct TooltipEntryData {
  TextSpan headwordSpan;
  TextSpan pinyinSpan;
  QString definitionsText;
  TextStyle definitionStyle;
  bool hasDefinitions = false;
  std::optional<TextSpan> classifierSpan;
  TextStyle dividerStyle;
};

std::vector<TooltipEntryData> buildTooltipEntries(const CedictEntryList& entries,
                                                  Brightness brightness,
                                                  const ChineseTextSpanBuilderService& spans);

// Light, or dark for anything else: from the window's palette.
Brightness brightnessOf(const QWidget* widget);

struct PopupColors {
  QColor background, border, shadow;
  double shadowBlur = 18;
};
// `cardColor` is the dark theme's card colour.
PopupColors popupColors(Brightness brightness, const QColor& cardColor);

// The column of entries. Its definition and measure-word lines look words up in turn.
class TooltipContent : public QWidget {
  Q_OBJECT
 public:
  TooltipContent(const std::vector<TooltipEntryData>& entries,
                 std::shared_ptr<const WordLookupService> nestedLookup,
                 TooltipBuilder nestedBuilder, QWidget* parent = nullptr);
  int naturalWidth() const;
  int dividerCount() const { return dividers_; }
  // Every text line in order (headword, pinyin, definitions, measure words, rules).
  const std::vector<RichTextView*>& lines() const { return lines_; }

 private:
  std::vector<RichTextView*> lines_;
  int dividers_ = 0;
};

class PopupTooltip : public TooltipOverlay {
  Q_OBJECT
 public:
  static constexpr int kMinBodyWidth = 160, kMaxBodyWidth = 300;
  static constexpr int kMinBodyHeight = 80, kMaxBodyHeight = 420;

  PopupTooltip(TooltipRequest request, HideCallback onHide,
               std::shared_ptr<const ChineseTextSpanBuilderService> spanBuilder,
               std::shared_ptr<const WordLookupService> nestedLookup, TooltipBuilder nestedBuilder,
               QWidget* layer);

  const TooltipRequest& request() const { return request_; }
  TooltipContent* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }

 private:
  QSize measure(QSize max);

  TooltipRequest request_;
  QScrollArea* scroll_ = nullptr;
  TooltipContent* content_ = nullptr;
};

}  // namespace brindle
