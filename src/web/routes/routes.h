#pragma once
// The route table: the API groups under "/api", their middleware and controllers.
#include "bootstrap/bootstrap.h"

namespace cm::routes {

// Builds the shared services (and with them the database engine) and mounts every controller.
void Configure(bootstrap::Bootstrapper& app);

}  // namespace cm::routes
