/*
 * Builds a one-line message for a failed site file read by mapping the result to a fixed phrase
 * placed after the file name.
 */
#include "app/site_file_failure.h"

namespace {

const char* Reason(ConfigReadResult result) {
  switch (result) {
    case ConfigReadResult::kNoSuchFile:
      return "no such file";
    case ConfigReadResult::kNoPermission:
      return "no permission";
    case ConfigReadResult::kCutShort:
      return "cut short";
    case ConfigReadResult::kNotConfigFile:
      return "not a site file";
    case ConfigReadResult::kLocked:
      return "locked by another program";
    // Both leave the switch for the general reason below; without a default label, compilers can
    // warn when a new enumerator has no case.
    case ConfigReadResult::kOtherError:
    case ConfigReadResult::kRead:
      break;
  }
  return "the system refused to open it";
}

}  // namespace

std::string SiteFileFailure(const std::string& file, ConfigReadResult result) {
  return "cannot read site file " + file + ": " + Reason(result);
}
