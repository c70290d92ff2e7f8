#pragma once
// Used by the settings when they change: makes profile the third (active) entry of DbMasterList.
#include "conf/db.h"

namespace cm::conf {

void SetActiveDbProfile(DbConfig profile);

}  // namespace cm::conf
