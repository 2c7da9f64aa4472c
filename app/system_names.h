// File names between Qt and the file layer, which takes them as the
// system's bytes on POSIX and as UTF-8 on Windows.
#ifndef ZIP64MEND_APP_SYSTEM_NAMES_H_
#define ZIP64MEND_APP_SYSTEM_NAMES_H_

#include <QString>
#include <string>
#include <vector>

std::string ToSystemName(const QString& name);

// For display: text holding system names, decoded as the platform does.
QString FromSystemText(const std::string& text);

// The program's arguments after its own name, unchanged where the system
// gives bytes. Call after the QApplication exists.
std::vector<std::string> CommandLineNames(int argc, char** argv);

#endif  // ZIP64MEND_APP_SYSTEM_NAMES_H_
