// Runs the window's tests inside a QApplication, on the offscreen platform
// unless another is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Settings of the tests' own, apart from the user's.
  QStandardPaths::setTestModeEnabled(true);
  QApplication::setOrganizationName("zip64mend-tests");
  QApplication::setApplicationName("zip64mend-tests");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
