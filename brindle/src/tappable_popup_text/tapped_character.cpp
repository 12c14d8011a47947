/*
 * Chooses which character a tap hits: the layout's caret gives up to three nearby candidates, each
 * box is asked for, and a box holding the point wins over one merely within kTapSlack.
 */
#include "brindle/src/tappable_popup_text/tapped_character.h"

#include <algorithm>
#include <vector>

namespace brindle {

// Out-of-range indexes and indexes not inside a pair come back unchanged.
int characterStart(const QString& text, int index) {
  if (index > 0 && index < text.size() && text[index].isLowSurrogate() &&
      text[index - 1].isHighSurrogate()) {
    return index - 1;
  }
  return index;
}

int characterEnd(const QString& text, int index) {
  if (index < 0 || index >= text.size()) return index;
  if (text[index].isHighSurrogate() && index + 1 < text.size() &&
      text[index + 1].isLowSurrogate()) {
    return index + 2;
  }
  return index + 1;
}

std::optional<int> tappedCharacter(const QString& text, int caret, QPointF point,
                                   const std::function<std::optional<QRectF>(int)>& boxOf) {
  const int length = int(text.size());
  if (length == 0) return std::nullopt;
  // The caret stands between characters, or inside a pair when a layout puts it there.
  const int at = characterStart(text, std::clamp(caret, 0, length));
  std::vector<int> candidates;
  // The candidates are the character at the caret, the one before it and the one after it. -1,
  // out-of-range and repeated indexes are dropped, so caret 0 gives at most two.
  for (int c : {at, at > 0 ? characterStart(text, at - 1) : -1, characterEnd(text, at)}) {
    if (c >= 0 && c < length &&
        std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
      candidates.push_back(c);
    }
  }
  std::optional<int> nearest;
  double nearestDistance = kTapSlack;
  for (int c : candidates) {
    const auto box = boxOf(c);
    if (!box) continue;
    // Boxes that touch share no point: each holds its left and top edges.
    if (box->left() <= point.x() && point.x() < box->right() && box->top() <= point.y() &&
        point.y() < box->bottom()) {
      return c;
    }
    // The distance is the larger of the horizontal and vertical gaps, and is zero on an axis where
    // the point lies within the box.
    const double dx = std::max({box->left() - point.x(), 0.0, point.x() - box->right()});
    const double dy = std::max({box->top() - point.y(), 0.0, point.y() - box->bottom()});
    const double distance = std::max(dx, dy);
    // A box exactly kTapSlack away is taken only if nothing was found yet. For example, 0.5 past a
    // right edge is taken and 40 past it is not.
    if (distance < nearestDistance || (!nearest && distance <= kTapSlack)) {
      nearest = c;
      nearestDistance = distance;
    }
  }
  return nearest;
}

}  // namespace brindle
