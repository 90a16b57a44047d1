/*
 * Turns the query of a population request into one GroupParams value.
 */
#include "api/population_params.h"

namespace th::api {

spots::GroupParams read_group_params(Inputs& in) {
  spots::GroupParams p;
  p.vpip_min = in.query_real("vpip_min");
  p.vpip_max = in.query_real("vpip_max");
  p.pfr_min = in.query_real("pfr_min");
  p.pfr_max = in.query_real("pfr_max");
  p.wwsf_min = in.query_real("wwsf_min");
  p.wwsf_max = in.query_real("wwsf_max");
  // Assigned only when a value was read, so the struct's own default survives otherwise; group_id
  // takes its result directly, empty or not.
  if (auto v = in.query_int("min_hands")) p.min_hands = *v;
  if (auto v = in.query_bool("exclude_active_identity")) p.exclude_active_identity = *v;
  p.group_id = in.query_int("group_id");
  return p;
}

}  // namespace th::api
