#pragma once
// The OpenAPI UI under "/swagger/", served from the offline swagger-ui-dist assets and pointed
// at this service's own "/docs/swagger.json".
#include "bootstrap/bootstrap.h"

namespace cm::routes {

void RegisterSwagger(bootstrap::Bootstrapper& app);

}  // namespace cm::routes
