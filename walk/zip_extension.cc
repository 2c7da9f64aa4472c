/*
 * Goes by the last four characters alone, so a file named just ".zip" counts as an archive too.
 */
#include "walk/zip_extension.h"

#include <algorithm>

namespace zip64mend {

bool HasZipExtension(const std::string& name) {
  // A shorter name would make the unsigned subtraction below wrap.
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return extension == ".zip";
}

}  // namespace zip64mend
