#include "platform/appearance/appearance_service.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include "platform/testing/test_support.h"

namespace corvel::appearance {

// The desktop portal's settings as a test serves them: "Read" (every version) and, from
// version 2, "ReadOne".
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 1;
  int reads = 0;

 public slots:
  QDBusVariant Read(const QString& ns, const QString& key) {
    ++reads;
    // Before version 2 the value comes wrapped in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value(ns, key))));
  }

 protected:
  QVariant value(const QString& ns, const QString& key) const {
    if (ns == u"org.freedesktop.appearance" && key == u"color-scheme") return QVariant::fromValue(scheme);
    return QVariant::fromValue(QString());
  }
};

class FakePortalV2 : public FakePortal {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public slots:
  QDBusVariant ReadOne(const QString& ns, const QString& key) {
    ++reads;
    return QDBusVariant(value(ns, key));
  }
};

namespace {

using testing_support::pumpFor;
using testing_support::spinUntil;

// A session bus of the test's own, so the desktop's real portal never answers.
class SessionBus {
 public:
  SessionBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(5000)) return;
    QByteArray line;
    spinUntil([&] {
      process_.waitForReadyRead(50);
      line += process_.readAllStandardOutput();
      return line.contains('\n');
    });
    address_ = QString::fromUtf8(line).trimmed();
  }
  ~SessionBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    process_.kill();
    process_.waitForFinished(5000);
  }

  bool started() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess process_;
  QString address_;
  QStringList names_;
};

void emitSettingChanged(QDBusConnection& bus, const QString& ns, const QString& key, uint value) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.freedesktop.portal.Settings"),
                                                   QStringLiteral("SettingChanged"));
  signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
  bus.send(signal);
}

class AppearanceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.started()) GTEST_SKIP() << "dbus-daemon is not installed";
    portalBus_ = bus_.connect(QStringLiteral("portal"));
    ASSERT_TRUE(portalBus_.isConnected());
  }
  void servePortal(FakePortal* portal) {
    ASSERT_TRUE(portalBus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }

  SessionBus bus_;
  QDBusConnection portalBus_{QString()};
};

TEST_F(AppearanceServiceTest, ReadsThePreferenceOnceAndFollowsItsChanges) {
  FakePortalV2 portal;
  servePortal(&portal);
  AppearanceService service(bus_.connect(QStringLiteral("app")));
  int changes = 0;
  QObject::connect(&service, &AppearanceService::colorSchemeChanged, [&] { ++changes; });
  spinUntil([&] { return service.colorScheme().has_value(); });
  EXPECT_EQ(service.colorScheme(), ColorScheme::preferDark);
  EXPECT_TRUE(service.prefersDark());

  // A change made while the program runs arrives through the signal, without asking again.
  emitSettingChanged(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
  spinUntil([&] { return service.colorScheme() == ColorScheme::preferLight; });
  EXPECT_FALSE(service.prefersDark());
  // Other settings change nothing.
  emitSettingChanged(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
  emitSettingChanged(portalBus_, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
  emitSettingChanged(portalBus_, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
  spinUntil([&] { return service.colorScheme() == ColorScheme::noPreference; });
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(portal.reads, 1);
}

TEST_F(AppearanceServiceTest, OlderPortalsAnswerThroughRead) {
  FakePortal portal;
  portal.scheme = 2;
  servePortal(&portal);
  AppearanceService service(bus_.connect(QStringLiteral("app")));
  spinUntil([&] { return service.colorScheme().has_value(); });
  EXPECT_EQ(service.colorScheme(), ColorScheme::preferLight);
  EXPECT_EQ(portal.reads, 1);
}

TEST_F(AppearanceServiceTest, WithoutAPortalThePaletteDecides) {
  AppearanceService service(bus_.connect(QStringLiteral("app")));
  // The bus answers at once that nobody serves the portal.
  pumpFor(300);
  EXPECT_FALSE(service.colorScheme().has_value());
  EXPECT_EQ(service.prefersDark(), QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
  AppearanceService offline(QDBusConnection(QStringLiteral("not connected")));
  EXPECT_FALSE(offline.colorScheme().has_value());
}

TEST(AppearanceValueTest, PortalValues) {
  const auto wrapped = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(1u)), ColorScheme::preferDark);
  EXPECT_EQ(colorSchemeFromPortalValue(wrapped(QVariant::fromValue(2u))), ColorScheme::preferLight);
  EXPECT_EQ(colorSchemeFromPortalValue(wrapped(wrapped(QVariant::fromValue(0u)))), ColorScheme::noPreference);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(3u)), std::nullopt);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(QStringLiteral("dark"))), std::nullopt);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant()), std::nullopt);
}

}  // namespace
}  // namespace corvel::appearance

#include "appearance_service_test.moc"
