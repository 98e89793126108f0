/*
 * Supplies the Linux answer for the ending of program file names.
 */
#include "platform/program_file.h"

namespace plat {

std::string_view ExecutableSuffix() { return ""; }

}  // namespace plat
