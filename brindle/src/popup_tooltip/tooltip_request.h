#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>

#include "brindle/src/dict/cedict_entry.h"

namespace brindle {

// What a popup shows: the entries found (longest headword first) and the tapped character's
// rectangle in window coordinates.
struct TooltipRequest {
  CedictEntryList entries;
  QRectF targetRect;
};

using HideCallback = std::function<void()>;
// Makes the popup's overlay widget on `layer` (the top-level window) for a request.
using TooltipBuilder =
    std::function<QWidget*(const TooltipRequest& request, HideCallback onHide, QWidget* layer)>;

}  // namespace brindle
