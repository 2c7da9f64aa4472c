#include "qt/system_names.h"

#include <QFile>

// Names are bytes: passed on as given, not decoded and encoded again.
std::string ToSystemName(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

std::string LocalFileName(const QUrl& url) {
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
  return QByteArray::fromPercentEncoding(encoded).toStdString();
}

QString FromSystemText(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::vector<std::string> CommandLineNames(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
