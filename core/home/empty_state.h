#pragma once
// The page shown when no tab is open.

#include <QWidget>

namespace corvel {

class EmptyState : public QWidget {
 public:
  explicit EmptyState(QWidget* parent = nullptr);
};

}  // namespace corvel
