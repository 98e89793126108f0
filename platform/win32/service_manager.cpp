#include "platform/service_manager.h"

namespace plat {

// The Windows build is a console program: no service control manager starts it, and none
// takes its console.
ServiceManagerFacts FindServiceManager() { return {}; }

bool NotifyServiceManager(std::string_view) { return false; }

}  // namespace plat
