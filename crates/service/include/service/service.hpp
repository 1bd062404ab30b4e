#pragma once

/// @file
/// The whole public API of the service library.
#include "service/api/recipients.hpp"
#include "service/api/service_error.hpp"
#include "service/db/repository.hpp"
#include "service/db/store_records.hpp"
#include "service/records.hpp"
#include "service/store/change_feed.hpp"
#include "service/store/forwarding_store.hpp"
#include "service/store/memory_store.hpp"
#include "service/store/recipient_store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "service/sync/conflict_notes.hpp"
#include "service/sync/merge.hpp"
#include "service/sync/provenance.hpp"
#include "service/synchronized.hpp"
#include "service/version.hpp"
