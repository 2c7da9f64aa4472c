// zip64mend: the window, patching the archives named on the command line
// once it is shown.
#include <QApplication>
#include <QIcon>
#include <string>
#include <vector>

#include "app/fixunit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QIcon icon;
  for (int size : {32, 48, 128})
    icon.addFile(QString(":/icons/zip64mend-%1.png").arg(size));
  QApplication::setWindowIcon(icon);

  // The names exactly as the system gave them, not decoded and re-encoded.
  TForm1 Form1(std::vector<std::string>(argv + 1, argv + argc));
  Form1.show();
  QApplication::exec();
  return 0;  // whatever the result lines say
}
