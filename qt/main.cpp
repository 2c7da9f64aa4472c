// zip64mend: the window, patching the archives named on the command line
// once it is shown.
#include <QApplication>
#include <QIcon>

#include <csignal>

#include "qt/main_window.h"
#include "qt/system_names.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past the file-size limit (ulimit -f) fails with EFBIG and the
  // archive gets its line, rather than the signal ending the window.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Every argument is an archive's name: Qt sees none of them, so
  // "-reverse" or "-style" are patched like any other name.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  // Where QSettings keeps the chooser's last folder.
  QApplication::setOrganizationName("zip64mend");
  QApplication::setApplicationName("zip64mend");
  QIcon icon;
  for (int size : {32, 48, 128})
    icon.addFile(QString(":/icons/zip64mend-%1.png").arg(size));
  QApplication::setWindowIcon(icon);

  MainWindow window(CommandLineNames(argc, argv));
  window.show();
  QApplication::exec();
  return 0;  // whatever the result lines say
}
