/*
 * Builds the root widget: a margin-free layout that holds the home widget from the factory, themed
 * by the registry's ThemeService. Each theme change after the first fades the widget's palette
 * from the old theme to the new over 200 ms, then installs the new palette and style sheet for the
 * whole application.
 */
#include "core/app/corvel_app.h"

#include <QApplication>
#include <QVBoxLayout>

#include "core/app/service_locator.h"

namespace corvel {
namespace {

// Interpolates linearly per channel, alpha included: t 0 gives a and t 1 gives b, so red 0.2 to
// 0.6 at t 0.5 gives 0.4.
QColor blend(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QPalette blend(const QPalette& from, const QPalette& to, double t) {
  // Starting from the target leaves the Disabled group at the new theme's colours, unblended.
  QPalette p = to;
  for (int r = 0; r < QPalette::NColorRoles; ++r) {
    const auto role = static_cast<QPalette::ColorRole>(r);
    p.setColor(QPalette::Active, role, blend(from.color(QPalette::Active, role), to.color(QPalette::Active, role), t));
    p.setColor(QPalette::Inactive, role,
               blend(from.color(QPalette::Inactive, role), to.color(QPalette::Inactive, role), t));
  }
  return p;
}

}  // namespace

CorvelApp::CorvelApp(std::function<QWidget*(QWidget*)> homeFactory, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CorvelApp"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  themeService_ = serviceLocator().get<ThemeService>();
  applyTheme(false);
  listener_ = themeService_->addListener([this] { applyTheme(true); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  home_ = homeFactory(this);
  layout->addWidget(home_);
}

CorvelApp::~CorvelApp() { themeService_->removeListener(listener_); }

void CorvelApp::applyTheme(bool animate) {
  const Theme& next = themeService_->shownTheme();
  const Theme* previous = shown_;
  shown_ = &next;
  // The fade was started with DeleteWhenStopped, so stopping it deletes it, and only the newest
  // fade goes on changing the palette.
  if (animation_) animation_->stop();
  auto finish = [this, &next] {
    QApplication::setPalette(next.palette());
    qApp->setStyleSheet(next.styleSheet());
    // Clears the widget's own blended palette so that it follows the application palette again.
    setPalette(QPalette());
  };
  // The first application, or a notice that leaves the same theme shown, skips the fade.
  if (!animate || !previous || previous == &next) {
    finish();
    return;
  }
  // The change of theme is animated over 200 ms.
  const QPalette from = previous->palette();
  const QPalette to = next.palette();
  auto* anim = new QVariantAnimation(this);
  anim->setDuration(200);
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  connect(anim, &QVariantAnimation::valueChanged, this,
          [this, from, to](const QVariant& v) { setPalette(blend(from, to, v.toDouble())); });
  connect(anim, &QVariantAnimation::finished, this, finish);
  animation_ = anim;
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace corvel
