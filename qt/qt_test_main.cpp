// Runs the window's tests inside a QApplication, on the offscreen platform
// unless another is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Settings of the tests' own, apart from the user's.
  QStandardPaths::setTestModeEnabled(true);
  QApplication::setOrganizationName("zip64mend-tests");
  QApplication::setApplicationName("zip64mend-tests");
  // ctest runs each test in a process of its own, several at once: each
  // keeps its settings in its own folder, or one's clearing undoes
  // another's remembered folder.
  QTemporaryDir settings_folder;
  if (!settings_folder.isValid()) return 1;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     settings_folder.path());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
