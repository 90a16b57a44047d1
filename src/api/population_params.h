// The group parameters every population request takes, read from the query.
//
// Thread-safe: a pure reader of one request's inputs.
#pragma once

#include "api/http.h"
#include "spots/population/groups.h"

namespace th::api {

// Reads vpip_min, vpip_max, pfr_min, pfr_max, wwsf_min, wwsf_max (reals),
// min_hands (integer, default 50), exclude_active_identity (boolean, default
// true) and group_id (integer) from the query. Invalid values are recorded in
// `in` (the caller's in.done() answers them as one 422).
spots::GroupParams read_group_params(Inputs& in);

}  // namespace th::api
