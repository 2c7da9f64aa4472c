// Which files a walk takes for archives: the CLI's -r, dropped folders in
// the windows, and folders dropped on the page.
#ifndef ZIP64MEND_WALK_ZIP_EXTENSION_H_
#define ZIP64MEND_WALK_ZIP_EXTENSION_H_

#include <string>

namespace zip64mend {

// Whether a file name ends in ".zip", in any letter case.
bool HasZipExtension(const std::string& name);

}  // namespace zip64mend

#endif  // ZIP64MEND_WALK_ZIP_EXTENSION_H_
