// File names between Qt and the file layer, which takes them as the
// system's bytes.
#ifndef ZIP64MEND_QT_SYSTEM_NAMES_H_
#define ZIP64MEND_QT_SYSTEM_NAMES_H_

#include <QString>
#include <string>
#include <vector>

#include <QUrl>

std::string ToSystemName(const QString& name);

// The name of a local file's URL with its bytes: a file manager sends a
// name that is not UTF-8 percent-encoded, which QUrl::toLocalFile() would
// decode into replacement characters.
std::string LocalFileName(const QUrl& url);

// For display: text holding system names, decoded as the platform does.
QString FromSystemText(const std::string& text);

// The program's arguments after its own name, unchanged.
std::vector<std::string> CommandLineNames(int argc, char** argv);

#endif  // ZIP64MEND_QT_SYSTEM_NAMES_H_
