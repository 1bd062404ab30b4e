#pragma once

/// The PostgreSQL store of the service library (the `service::postgres`
/// component, linked with libpq).
#include "service/postgres/options.hpp"
#include "service/postgres/store.hpp"
