#include "app/system_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#ifdef Q_OS_WIN
// The Windows file layer widens UTF-8; argv would hold the ANSI code page.
std::string ToSystemName(const QString& name) { return name.toUtf8().toStdString(); }

QString FromSystemText(const std::string& text) { return QString::fromStdString(text); }

std::vector<std::string> CommandLineNames(int, char**) {
  std::vector<std::string> names;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i)
    names.push_back(ToSystemName(arguments[i]));
  return names;
}
#else
// Names are bytes: passed on as given, not decoded and encoded again.
std::string ToSystemName(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

QString FromSystemText(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::vector<std::string> CommandLineNames(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif
