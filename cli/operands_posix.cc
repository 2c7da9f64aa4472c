#include "cli/operands.h"

namespace zip64mend {

std::vector<std::string> ExpandOperands(const std::vector<std::string>& operands, bool) {
  return operands;  // the shell has expanded them
}

}  // namespace zip64mend
